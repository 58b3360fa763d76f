#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hm::platform {

// A path's text as UTF-8, for messages, JSON and comparisons. Windows names
// that are not valid UTF-16 get U+FFFD in place of the broken part.
std::string path_utf8(const std::filesystem::path& path);

// A name or path in the system's own form, as a folder listing gives it.
using NativeText = std::basic_string_view<std::filesystem::path::value_type>;

// The same for text in the system's own form, without making a path of it.
std::string native_utf8(NativeText text);

// A path from UTF-8 text. Needed on Windows, where the C++ library would read
// narrow text in the system's code page and garble every non-ASCII name.
std::filesystem::path path_from_utf8(std::string_view text);

}
