#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hm::platform {

// The roots of the drives C:\ to Z: that are present and ready, read afresh.
// Windows only: elsewhere volumes are mount points (see mount_table), and
// the list is empty.
std::vector<std::filesystem::path> drive_roots();

// The text of the system's table of mounted file systems (/proc/self/mounts),
// read afresh. Linux only: nothing elsewhere.
std::optional<std::string> mount_table();

}
