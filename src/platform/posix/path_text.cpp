#include "platform/path_text.hpp"

namespace hm::platform {

// Linux names are bytes; they pass through unchanged.
std::string path_utf8(const std::filesystem::path& path) { return path.native(); }

std::string native_utf8(NativeText text) { return std::string(text); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

}
