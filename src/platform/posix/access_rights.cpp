#include "platform/access_rights.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace hm::platform {

std::expected<void, SystemError> copy_access_rights(const std::filesystem::path& from, const std::filesystem::path& to)
{
    struct stat info;
    if (::stat(from.c_str(), &info) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    return {};
}

}
