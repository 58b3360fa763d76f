#pragma once

#include "shell/webview2/windows_10.hpp"

#include <expected>
#include <string_view>

#include "errors/system_error.hpp"

namespace hm::shell::webview2 {

// Puts UTF-8 text on the clipboard as CF_UNICODETEXT, line ends as "\r\n",
// the window `owner` its owner. Another program may hold the clipboard for a
// moment; opening it is tried for about half a second.
std::expected<void, SystemError> put_text_on_clipboard(HWND owner, std::string_view text);

}
