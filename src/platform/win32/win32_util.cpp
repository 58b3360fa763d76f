#include "platform/win32/win32_util.hpp"

#include "platform/system_error_text.hpp"

namespace hm::platform::win32 {

std::wstring widen(std::string_view text)
{
    if (text.empty())
        return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
        nullptr);
    return out;
}

SystemError error_from_code(DWORD code)
{
    SystemError e;
    e.description = system_error_text(static_cast<int>(code));
    e.code = static_cast<int>(code);
    e.permission_denied = system_error_is_permission(static_cast<int>(code));
    return e;
}

SystemError last_error() { return error_from_code(::GetLastError()); }

std::expected<void, SystemError> refuse_reparse_point(HANDLE file)
{
    // ERROR_STOPPED_ON_SYMLINK, which mingw-w64's headers lack.
    constexpr DWORD stopped_on_link = 681;
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(file, &info))
        return std::unexpected(last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return std::unexpected(error_from_code(stopped_on_link));
    return {};
}

}
