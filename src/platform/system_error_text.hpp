#pragma once

#include <string>

namespace hm::platform {

// The system's own description of an error code of the system's error
// category (errno on Linux, a Win32 error code on Windows), without a final
// line break.
std::string system_error_text(int code);

// Whether that code means the caller lacks the right to do it.
bool system_error_is_permission(int code);

}
