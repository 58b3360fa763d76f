#include "platform/input_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/unique_fd.hpp"

namespace hm::platform {

std::expected<InputFile, SystemError> InputFile::open(const std::filesystem::path& path, AtLink at_link)
{
    const int flags = O_RDONLY | O_CLOEXEC | (at_link == AtLink::refuse ? O_NOFOLLOW : 0);
    const int fd = open_retrying(path.c_str(), flags);
    if (fd < 0)
        return std::unexpected(SystemError::from_errno(errno));
    // The file is read once from start to end; let the system read ahead.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return InputFile(fd);
}

std::expected<InputFile, SystemError> InputFile::open_shared(const std::filesystem::path& path)
{
    // Without waiting for a writer, should the name be a pipe.
    const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(SystemError::from_errno(errno));
    InputFile file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(SystemError::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    return file;
}

InputFile::InputFile(InputFile&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::close() noexcept
{
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));
        m_handle = -1;
    }
}

std::expected<std::size_t, SystemError> InputFile::read(std::span<std::byte> buffer)
{
    for (;;) {
        ssize_t n = ::read(static_cast<int>(m_handle), buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::unexpected(SystemError::from_errno(errno));
    }
}

std::expected<std::size_t, SystemError> InputFile::read_at(std::uint64_t offset, std::span<std::byte> buffer)
{
    for (;;) {
        ssize_t n = ::pread(static_cast<int>(m_handle), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::unexpected(SystemError::from_errno(errno));
    }
}

std::expected<std::uint64_t, SystemError> InputFile::size() const
{
    struct stat st;
    if (::fstat(static_cast<int>(m_handle), &st) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::chrono::system_clock::time_point, SystemError> InputFile::modified() const
{
    struct stat st;
    if (::fstat(static_cast<int>(m_handle), &st) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    // The clock counts nanoseconds in 64 bits, about 292 years either side
    // of 1970: a time past that is not one it can hold.
    using namespace std::chrono;
    constexpr auto reach = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
    if (st.st_mtim.tv_sec > reach || st.st_mtim.tv_sec < -reach)
        return std::unexpected(SystemError::custom("the file's time is out of range"));
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

}
