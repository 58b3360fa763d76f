#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hm {

// The mount points of a Linux mount table (the text of /proc/self/mounts)
// that lie under /mnt, /media or /run/media, where removable and extra
// volumes are mounted; sorted, each once.
std::vector<std::string> removable_mount_points(std::string_view mount_table);

}
