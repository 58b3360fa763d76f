#include "platform/volumes.hpp"

#include <fstream>
#include <iterator>

namespace hm::platform {

std::vector<std::filesystem::path> drive_roots() { return {}; }

std::optional<std::string> mount_table()
{
    std::ifstream in("/proc/self/mounts", std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}
