#include "platform/path_text.hpp"

#include "platform/win32/win32_util.hpp"

namespace hm::platform {

std::string path_utf8(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::string native_utf8(NativeText text) { return win32::narrow(text); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

}
