#include "platform/name_case.hpp"

#include <windows.h>

#include "platform/win32/win32_util.hpp"

namespace hm::platform {

std::string windows_name_fold(std::string_view utf8)
{
    // Upper case by the file system's rules, the default without
    // LCMAP_LINGUISTIC_CASING.
    std::wstring wide = win32::widen(utf8);
    std::wstring out = wide;
    if (!wide.empty())
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(), static_cast<int>(wide.size()),
            out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
    return win32::narrow(out);
}

}
