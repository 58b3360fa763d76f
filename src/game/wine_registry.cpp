#include "game/wine_registry.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace hm {

namespace {

// The loader's notion of blanks: the C locale's isspace.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// One line as the loader gets it: up to its line feed, one carriage return
// before the feed dropped, and cut at a NUL byte as C strings are.
struct Line {
    std::size_t begin = 0;
    std::string_view content;
    std::size_t next = 0; // where the following line begins
    bool has_line_feed = false;
    bool crlf = false;
};

class LineReader {
public:
    explicit LineReader(std::string_view text) : m_text(text) { }

    std::optional<Line> next()
    {
        if (m_pos >= m_text.size())
            return std::nullopt;
        Line line;
        line.begin = m_pos;
        const void* found = std::memchr(m_text.data() + m_pos, '\n', m_text.size() - m_pos);
        const std::size_t end
            = found ? static_cast<std::size_t>(static_cast<const char*>(found) - m_text.data()) : m_text.size();
        line.has_line_feed = found != nullptr;
        line.next = found ? end + 1 : end;
        std::string_view content = m_text.substr(m_pos, end - m_pos);
        if (const void* nul = std::memchr(content.data(), '\0', content.size()))
            content = content.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - content.data()));
        else if (line.has_line_feed && content.ends_with('\r')) {
            content.remove_suffix(1);
            line.crlf = true;
        }
        line.content = content;
        m_pos = line.next;
        return line;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Reads an escaped name or string up to `end_char`, as the loader does:
// C escapes, \x with up to four hex digits, octal with up to three, any
// other escaped character as itself, UTF-8 decoded with invalid sequences
// dropped. Returns the index just after `end_char`, or nothing when the
// line ends first.
std::optional<std::size_t> read_escaped(std::string_view s, std::size_t pos, char end_char, std::u16string& out)
{
    out.clear();
    while (pos < s.size() && s[pos] != end_char) {
        if (s[pos] == '\\') {
            ++pos;
            if (pos >= s.size())
                break;
            char e = s[pos];
            char16_t simple = 0;
            switch (e) {
            case 'a': simple = u'\a'; break;
            case 'b': simple = u'\b'; break;
            case 'e': simple = 0x1b; break;
            case 'f': simple = u'\f'; break;
            case 'n': simple = u'\n'; break;
            case 'r': simple = u'\r'; break;
            case 't': simple = u'\t'; break;
            case 'v': simple = u'\v'; break;
            default: break;
            }
            if (simple != 0) {
                out += simple;
                ++pos;
                continue;
            }
            if (e == 'x') {
                ++pos;
                if (pos >= s.size() || !is_hex_digit(s[pos])) {
                    out += u'x';
                    continue;
                }
                unsigned value = 0;
                for (int digits = 0; digits < 4 && pos < s.size() && is_hex_digit(s[pos]); ++digits)
                    value = value * 16 + static_cast<unsigned>(hex_digit_value(s[pos++]));
                out += static_cast<char16_t>(value);
                continue;
            }
            if (e >= '0' && e <= '7') {
                unsigned value = 0;
                for (int digits = 0; digits < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++digits)
                    value = value * 8 + static_cast<unsigned>(s[pos++] - '0');
                out += static_cast<char16_t>(value);
                continue;
            }
            // Any other character stands for itself.
        }
        const auto lead = static_cast<unsigned char>(s[pos++]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            continue;
        }
        int continuation = lead >= 0xf8 ? -1 : lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : -1;
        if (continuation < 0)
            continue; // a stray byte is dropped
        constexpr std::array<unsigned, 4> masks = { 0x7f, 0x1f, 0x0f, 0x07 };
        constexpr std::array<std::uint32_t, 4> minimum = { 0, 0x80, 0x800, 0x10000 };
        std::uint32_t value = lead & masks[static_cast<std::size_t>(continuation)];
        bool complete = true;
        for (int i = 0; i < continuation; ++i) {
            if (pos >= s.size() || (static_cast<unsigned char>(s[pos]) ^ 0x80) >= 0x40) {
                complete = false;
                break;
            }
            value = (value << 6) | (static_cast<unsigned char>(s[pos++]) ^ 0x80);
        }
        if (!complete || value < minimum[static_cast<std::size_t>(continuation)] || value > 0x10ffff)
            continue;
        if (value <= 0xffff) {
            out += static_cast<char16_t>(value);
        } else {
            value -= 0x10000;
            out += static_cast<char16_t>(0xd800 | (value >> 10));
            out += static_cast<char16_t>(0xdc00 | (value & 0x3ff));
        }
    }
    if (pos >= s.size())
        return std::nullopt;
    return pos + 1;
}

// strtoul(s + pos, &end, 16) of the C library: the value (cut to 32 bits by
// the caller) and where the digits end; `pos` itself when there are none.
std::pair<std::uint64_t, std::size_t> c_strtoul_hex(std::string_view s, std::size_t pos)
{
    std::size_t i = pos;
    while (i < s.size() && is_c_space(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && i + 2 < s.size()
        && is_hex_digit(s[i + 2]))
        i += 2;
    const std::size_t digits_begin = i;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < s.size() && is_hex_digit(s[i]); ++i) {
        if (value > (UINT64_MAX >> 4))
            overflow = true;
        value = value * 16 + static_cast<std::uint64_t>(hex_digit_value(s[i]));
    }
    if (i == digits_begin)
        return { 0, pos };
    if (overflow)
        return { UINT64_MAX, i };
    return { negative ? (~value + 1) : value, i };
}

char16_t fold_ascii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool iequals(std::u16string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_ascii(a[i]) != fold_ascii(static_cast<char16_t>(static_cast<unsigned char>(b[i]))))
            return false;
    }
    return true;
}

enum class KeyKind { None, Other, Global, App };

// The key a section header names, its path split at backslashes as the
// registry splits it (repeated backslashes are one; a leading one makes the
// key unusable, and so does a name part over 256 characters).
KeyKind key_kind(const std::u16string& name, std::string_view program)
{
    if (!name.empty() && name.front() == u'\\')
        return KeyKind::None;
    // The longest key asked for has five parts.
    std::array<std::u16string_view, 6> parts;
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < name.size()) {
        std::size_t end = name.find(u'\\', i);
        if (end == std::u16string::npos)
            end = name.size();
        if (end - i > 256)
            return KeyKind::None;
        if (end > i && count < parts.size())
            parts[count++] = std::u16string_view(name).substr(i, end - i);
        i = end + 1;
    }
    auto matches = [&](std::initializer_list<std::string_view> expected) {
        if (count != expected.size())
            return false;
        std::size_t n = 0;
        for (std::string_view part : expected) {
            if (!iequals(parts[n++], part))
                return false;
        }
        return true;
    };
    if (matches({ "Software", "Wine", "DllOverrides" }))
        return KeyKind::Global;
    if (matches({ "Software", "Wine", "AppDefaults", program, "DllOverrides" }))
        return KeyKind::App;
    return KeyKind::Other;
}

// The text the load-order lookup reads from a value's data: its fixed
// buffer holds 68 bytes of data, and the data is read as UTF-16 up to NUL.
std::optional<std::string> load_order_from(std::u16string_view units, std::size_t data_bytes)
{
    constexpr std::size_t lookup_buffer_data_bytes = 80 - 12;
    if (data_bytes > lookup_buffer_data_bytes)
        return std::nullopt;
    std::string out;
    for (char16_t unit : units) {
        if (unit == 0)
            break;
        // Only ASCII letters, commas and blanks mean anything to the lookup.
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return out;
}

struct ValueRead {
    DllOverrideValue value;
    // The last line the value's data took (binary data goes on over lines).
    Line last_line;
    // The data asked for one more line at the end of the file: a line added
    // after it would be read as that data.
    bool wants_next_line = false;
};

// Reads a value's data starting at `pos` of the line, as the loader does.
// Malformed data leaves the value without data, which the lookup reads as
// an empty load order.
ValueRead read_value_data(const Line& line, std::size_t pos, LineReader& lines, std::u16string& scratch)
{
    ValueRead read;
    read.last_line = line;
    DllOverrideValue& value = read.value;
    std::string_view s = line.content;
    value.data_begin = line.begin + pos;
    auto malformed = [&] {
        value.data_end = read.last_line.begin + read.last_line.content.size();
        value.load_order = std::string();
        return read;
    };

    std::string_view rest = s.substr(pos);
    for (std::string_view tag : { "\"", "str:\"", "str(2):\"", "str(7):\"" }) {
        if (!rest.starts_with(tag))
            continue;
        auto end = read_escaped(s, pos + tag.size(), '"', scratch);
        if (!end)
            return malformed();
        value.data_end = line.begin + *end;
        value.load_order = load_order_from(scratch, (scratch.size() + 1) * sizeof(char16_t));
        return read;
    }
    if (rest.starts_with("dword:")) {
        auto [number, end] = c_strtoul_hex(s, pos + 6);
        const auto dword = static_cast<std::uint32_t>(number);
        value.data_end = line.begin + end;
        const char16_t units[2] = { static_cast<char16_t>(dword & 0xffff), static_cast<char16_t>(dword >> 16) };
        value.load_order = load_order_from(std::u16string_view(units, 2), 4);
        return read;
    }
    std::size_t data = 0;
    if (rest.starts_with("hex:")) {
        data = pos + 4;
    } else if (rest.starts_with("hex(")) {
        auto [type, end] = c_strtoul_hex(s, pos + 4);
        (void)type;
        if (s.substr(end).substr(0, 2) != "):")
            return malformed();
        data = end + 2;
    } else {
        return malformed();
    }

    // Comma-separated bytes; a line ending in a backslash goes on in the next.
    std::vector<unsigned char> bytes;
    for (;;) {
        std::string_view current = read.last_line.content;
        while (data < current.size() && is_hex_digit(current[data])) {
            auto [byte, end] = c_strtoul_hex(current, data);
            if (end == data || byte > 0xff)
                return malformed();
            bytes.push_back(static_cast<unsigned char>(byte));
            data = end;
            while (data < current.size() && is_c_space(current[data]))
                ++data;
            if (data < current.size() && current[data] == ',')
                ++data;
            while (data < current.size() && is_c_space(current[data]))
                ++data;
        }
        const std::size_t parsed_end = data;
        while (data < current.size() && is_c_space(current[data]))
            ++data;
        if (data >= current.size()) {
            value.data_end = read.last_line.begin + parsed_end;
            break;
        }
        if (current[data] != '\\')
            return malformed();
        auto next = lines.next();
        if (!next) {
            read.wants_next_line = true;
            return malformed();
        }
        read.last_line = *next;
        data = 0;
        while (data < next->content.size() && is_c_space(next->content[data]))
            ++data;
    }
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    value.load_order = load_order_from(units, bytes.size());
    return read;
}

}

DllOverridesInRegistry read_dll_overrides(std::string_view registry_text, std::string_view dll,
    std::string_view program)
{
    DllOverridesInRegistry found;
    LineReader lines(registry_text);
    auto first = lines.next();
    if (!first || first->content != wine_registry_signature)
        return found;
    found.is_registry = true;
    found.crlf = first->crlf;

    std::string starred_name = "*";
    starred_name += dll;
    std::u16string scratch;
    KeyKind key = KeyKind::None;
    std::optional<Line> global_last_line;
    bool global_last_line_goes_on = false;

    while (auto line = lines.next()) {
        std::string_view s = line->content;
        std::size_t pos = 0;
        while (pos < s.size() && is_c_space(s[pos]))
            ++pos;
        if (pos >= s.size())
            continue;
        Line last_line = *line;
        bool goes_on = false;
        const char first_char = s[pos];
        if (first_char == '[') {
            key = read_escaped(s, pos + 1, ']', scratch) ? key_kind(scratch, program) : KeyKind::None;
            if (key == KeyKind::Global)
                global_last_line.reset();
        } else if ((first_char == '"' || first_char == '@') && key != KeyKind::None) {
            // The value's name, then blanks, "=" and blanks.
            std::optional<std::size_t> after_name = pos + 1;
            if (first_char == '"')
                after_name = read_escaped(s, pos + 1, '"', scratch);
            else
                scratch.clear();
            if (after_name) {
                std::size_t i = *after_name;
                while (i < s.size() && is_c_space(s[i]))
                    ++i;
                if (i < s.size() && s[i] == '=') {
                    ++i;
                    while (i < s.size() && is_c_space(s[i]))
                        ++i;
                    const bool wanted = (key == KeyKind::Global || key == KeyKind::App) && first_char == '"';
                    const bool starred = wanted && iequals(scratch, starred_name);
                    const bool plain = wanted && !starred && iequals(scratch, dll);
                    // Other values matter only where binary data goes on
                    // into the next lines.
                    if (starred || plain || s.substr(i).starts_with("hex")) {
                        ValueRead read = read_value_data(*line, i, lines, scratch);
                        last_line = read.last_line;
                        goes_on = read.wants_next_line;
                        if (starred)
                            (key == KeyKind::Global ? found.global_starred : found.app_starred) = read.value;
                        else if (plain)
                            (key == KeyKind::Global ? found.global_plain : found.app_plain) = read.value;
                    }
                }
            }
        }
        if (key == KeyKind::Global) {
            global_last_line = last_line;
            global_last_line_goes_on = goes_on;
        }
    }

    if (global_last_line && !global_last_line_goes_on) {
        found.global_section_end = SectionEnd {
            .offset = global_last_line->next,
            .ends_file_without_line_break = !global_last_line->has_line_feed,
            .crlf = global_last_line->has_line_feed ? global_last_line->crlf : found.crlf,
        };
    }
    return found;
}

}
