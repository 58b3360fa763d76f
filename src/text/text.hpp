#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hm::text {

// Unicode White_Space, the set Steam's files and our trimming rules use.
bool is_unicode_whitespace(char32_t c);

// Removes Unicode white space from both ends of UTF-8 text. Bytes that are
// not valid UTF-8 are never white space.
std::string_view trim_unicode(std::string_view s);

char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);

bool is_valid_utf8(std::string_view s);
// Replaces every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes one scalar at s[i]; returns nullopt on an invalid sequence.
// On success advances i past the sequence.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

// An optional single '+' then one or more ASCII digits, nothing else, value
// within the limit. Used for build ids, StateFlags and version pieces.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view s, std::uint64_t max);

}
