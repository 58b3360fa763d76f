#include "platform/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace hm::platform {

std::expected<std::optional<FileLock>, SystemError> FileLock::try_lock(const std::filesystem::path& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(SystemError::from_errno(errno));
    FileLock lock(fd);
    // flock, not fcntl: its lock belongs to the open file, so a second
    // attempt from this same process is refused too.
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK)
            return std::optional<FileLock> {};
        return std::unexpected(SystemError::from_errno(errno));
    }
    return std::optional<FileLock>(std::move(lock));
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }

FileLock::~FileLock()
{
    // Closing the file releases the lock.
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

}
