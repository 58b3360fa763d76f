#pragma once

#include "shell/webview2/windows_10.hpp"

#include "platform/win32/win32_util.hpp"

namespace hm::shell::webview2 {

// The copy of the companion that started this one, while it still runs: a
// self-update starts the new build from the old one, which ends shortly
// after. A handle that is signalled when it has ended; invalid when this
// process was started some other way (from Explorer, a shortcut, a test) or
// its starter has ended already.
platform::win32::UniqueHandle previous_copy();

}
