#include "shell/webview2/start_advice.hpp"

#include <cstdio>
#include <system_error>

#include "commands/app_config.hpp"
#include "platform/path_text.hpp"
#include "platform/system_error_text.hpp"
#include "platform/win32/win32_util.hpp"

namespace hm::shell::webview2 {

namespace {

constexpr std::string_view runtime_address = "https://developer.microsoft.com/microsoft-edge/webview2/";

std::string product() { return std::string(app_config::product_name); }

std::string start_again() { return "start " + product() + " again."; }

// Something other than a directory stands where the data folder belongs.
bool file_in_place_of(const std::filesystem::path& folder)
{
    std::error_code ec;
    auto status = std::filesystem::status(folder, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}

std::string error_code(HRESULT result)
{
    char code[32];
    std::snprintf(code, sizeof(code), "(error 0x%08lX)", static_cast<unsigned long>(result));
    return code;
}

std::string hresult_text(HRESULT result)
{
    return platform::system_error_text(static_cast<int>(result)) + " " + error_code(result);
}

bool running_elevated()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return false;
    platform::win32::UniqueHandle token(raw);
    TOKEN_ELEVATION elevation {};
    DWORD size = 0;
    return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)
        && elevation.TokenIsElevated != 0;
}

std::string start_failure_text(const std::string& what, HRESULT result, const std::filesystem::path& data_folder)
{
    const std::string folder = platform::path_utf8(data_folder);
    const std::string failed = what + ": " + hresult_text(result) + ". ";
    // Checked first: the runtime names this case in more than one way.
    if (file_in_place_of(data_folder))
        return failed + "A file named " + folder + " stands where " + product()
            + " keeps the webview's data folder. Move or rename that file, then " + start_again();
    switch (result) {
    case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):
        // The loader's answer when no runtime is installed.
        return "the Microsoft Edge WebView2 Runtime is not installed " + error_code(result) + ". " + product() + " shows its window with it: install the Evergreen Runtime from "
            + std::string(runtime_address) + " and " + start_again();
    case E_ACCESSDENIED:
        // "Run as administrator" under another account (or with Windows'
        // Administrator Protection) starts the runtime's processes as the
        // signed-in user, who cannot reach the elevated account's data.
        if (running_elevated())
            return failed + product() + " was started as administrator, and the webview cannot reach its data "
                + "that way. Close it and start " + product() + " normally, not with \"Run as administrator\".";
        return failed + "Windows denied access to the webview's data folder, " + folder
            + ". Make sure your account may change that folder (or ask whoever looks after this PC), then "
            + start_again();
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL):
    case HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL):
        return failed + "The disk that holds " + folder + " is full. Free some space on it, then " + start_again();
    case HRESULT_FROM_WIN32(ERROR_INVALID_STATE):
        // Another copy still holds the data folder with other options.
        return failed + "Another copy of " + product() + " is still using the webview's data. Close every "
            + product() + " window, then " + start_again();
    default:
        return failed + "Restarting Windows may help; if it does not, repair the Microsoft Edge WebView2 Runtime "
            + "(Settings, Apps) or install it again from " + std::string(runtime_address) + ".";
    }
}

std::string runtime_too_old_text(const std::string& what, const std::string& interface_name)
{
    return what + ": the installed Microsoft Edge WebView2 Runtime is too old (it has no " + interface_name
        + "). Update it with Windows Update, or install the current Evergreen Runtime from "
        + std::string(runtime_address) + ", then " + start_again();
}

}
