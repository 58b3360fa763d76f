#include "platform/system_error_text.hpp"

#include <cerrno>
#include <system_error>

namespace hm::platform {

std::string system_error_text(int code) { return std::system_category().message(code); }

bool system_error_is_permission(int code) { return code == EACCES || code == EPERM; }

}
