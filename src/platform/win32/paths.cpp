#include "platform/paths.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/win32_util.hpp"

namespace hm::platform {

std::optional<std::string> env(std::string_view name)
{
    std::wstring wide_name = win32::widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return win32::narrow(value);
        }
        value.assign(length, L'\0');
    }
}

std::optional<std::filesystem::path> home_dir()
{
    if (auto profile = env("USERPROFILE"); profile && !profile->empty())
        return std::filesystem::path(win32::widen(*profile));
    return std::nullopt;
}

static std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id)
{
    PWSTR folder = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &folder);
    std::optional<std::filesystem::path> result;
    if (SUCCEEDED(hr) && folder)
        result = std::filesystem::path(folder);
    // Freed also on failure, as the call's contract asks.
    ::CoTaskMemFree(folder);
    return result;
}

std::optional<std::filesystem::path> roaming_config_dir() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> user_state_dir() { return known_folder(FOLDERID_LocalAppData); }

std::expected<std::filesystem::path, SystemError> user_temp_dir()
{
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0)
            return std::unexpected(win32::last_error());
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.assign(length, L'\0');
    }
    // The system ends the folder with a backslash; keep the path's own form.
    while (buffer.size() > 3 && buffer.back() == L'\\')
        buffer.pop_back();
    return std::filesystem::path(buffer);
}

std::expected<std::filesystem::path, SystemError> running_executable()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::unexpected(win32::last_error());
        // A full buffer means the name was cut: try again with more room.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

}
