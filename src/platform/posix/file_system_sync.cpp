#include "platform/posix/file_system_sync.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace hm::platform {

std::expected<FileSystemSync, SystemError> FileSystemSync::open(const std::filesystem::path& folder)
{
    UniqueFd fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(SystemError::from_errno(errno));
    return FileSystemSync(std::move(fd));
}

std::expected<void, SystemError> FileSystemSync::flush() const
{
    if (::syncfs(m_folder.get()) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    return {};
}

}
