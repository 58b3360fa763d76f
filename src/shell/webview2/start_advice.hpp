#pragma once

#include "shell/webview2/windows_10.hpp"

#include <filesystem>
#include <string>

namespace hm::shell::webview2 {

// "(error 0x80070005)".
std::string error_code(HRESULT result);
// "Access is denied. (error 0x80070005)": the system's text and the code.
std::string hresult_text(HRESULT result);

// What went wrong while the webview started, and what the player can do
// about that cause: `what` names the step ("the WebView2 Runtime could not be
// started"), `data_folder` is the webview's data folder. Installing the
// runtime is advised only where the runtime is missing.
std::string start_failure_text(const std::string& what, HRESULT result, const std::filesystem::path& data_folder);

// A runtime older than an interface the window needs (`interface_name`).
std::string runtime_too_old_text(const std::string& what, const std::string& interface_name);

// Whether this process runs with an administrator's elevated token.
bool running_elevated();

}
