#pragma once

#include <string>
#include <string_view>

namespace hm::platform {

// A final path as the system reports it, without the extended-length prefix
// \\?\ in front; a network path (\\?\UNC\...) is kept as it is.
std::wstring strip_extended_prefix(std::wstring_view path);

}
