#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hm {

// The whole content of a Steam text file, or empty when it cannot be read
// or is not valid UTF-8: both make the file count as missing.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}
