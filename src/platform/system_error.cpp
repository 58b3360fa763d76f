// The system's own wording for its error codes, behind the error value that
// the layers above carry.
#include "errors/system_error.hpp"

#include "platform/system_error_text.hpp"

namespace hm {

SystemError SystemError::from_error_code(const std::error_code& ec)
{
    SystemError e;
    e.code = ec.value();
    if (ec.category() == std::system_category()) {
        // The system's own wording: on Windows the C++ library would give
        // a generic text for a Win32 error code.
        e.description = platform::system_error_text(ec.value());
        e.permission_denied = platform::system_error_is_permission(ec.value());
    } else {
        e.description = ec.message();
        e.permission_denied = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
    }
    return e;
}

SystemError SystemError::from_errno(int err)
{
    return from_error_code(std::error_code(err, std::system_category()));
}

}
