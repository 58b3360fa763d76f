#pragma once

#include <string>

namespace hm::platform {

// The operating system as a player would name it to support: the kernel or
// Windows version and, where known, the distribution, for example
// "Linux 6.1.0-18-amd64, Debian GNU/Linux 12 (bookworm)" or
// "Windows 10.0.22631". Never fails: a part that cannot be read is left out.
std::string system_description();

}
