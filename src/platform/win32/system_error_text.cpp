#include "platform/system_error_text.hpp"

#include <windows.h>

#include "platform/win32/win32_util.hpp"

namespace hm::platform {

std::string system_error_text(int code)
{
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer)
        return "unknown error " + std::to_string(code);
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    // The system ends its texts with a line break.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return win32::narrow(text);
}

bool system_error_is_permission(int code)
{
    return code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD;
}

}
