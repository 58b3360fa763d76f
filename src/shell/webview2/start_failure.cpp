// How a start-up failure reaches the player on Windows.
#include "shell/webview2/windows_10.hpp"

#include "commands/app_config.hpp"
#include "platform/win32/win32_util.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/webview2_loader.hpp"

namespace hm::shell {

namespace {

// Without its loader beside it the program never reaches the runtime, and
// installing the runtime would not help.
constexpr std::string_view reinstall_hint
    = "HollowmereCompanion.exe needs WebView2Loader.dll in its own folder; the companion's installer puts "
      "both there. Run the installer again (or start the companion from its Start-menu entry rather than from "
      "a copy of the program file).";

// Writes the line to the error stream; false when the process has none (a
// GUI program started from Explorer) or it cannot be written.
bool write_to_error_stream(const std::string& line)
{
    HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!stream || stream == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    if (::GetConsoleMode(stream, &mode)) {
        std::wstring text = platform::win32::widen(line + "\r\n");
        DWORD written = 0;
        return ::WriteConsoleW(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    std::string bytes = line + "\r\n";
    DWORD written = 0;
    return ::WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        && written == bytes.size();
}

}

void report_start_failure(const std::string& line)
{
    if (write_to_error_stream(line))
        return;
    // The line itself says what to do about its cause (installing the
    // runtime only where it is missing).
    std::string text_utf8 = line;
    if (!webview2::WebView2Loader::is_in_place())
        text_utf8 += "\n\n" + std::string(reinstall_hint);
    std::wstring text = platform::win32::widen(text_utf8);
    std::wstring title = platform::win32::widen(app_config::product_name);
    ::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}
