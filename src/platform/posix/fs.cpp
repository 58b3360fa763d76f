#include "platform/fs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hm::platform {

std::expected<OutputFile, SystemError> OutputFile::create(const std::filesystem::path& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(SystemError::from_errno(errno));
    return OutputFile(fd);
}

std::expected<OutputFile, SystemError> OutputFile::append(const std::filesystem::path& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(SystemError::from_errno(errno));
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

OutputFile::~OutputFile() { close(); }

std::expected<void, SystemError> OutputFile::write_all(std::span<const std::byte> bytes)
{
    const std::byte* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(static_cast<int>(m_handle), p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(SystemError::from_errno(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

void OutputFile::start_writing_to_disk() noexcept
{
    ::sync_file_range(static_cast<int>(m_handle), 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::expected<void, SystemError> OutputFile::flush_to_disk()
{
    if (::fsync(static_cast<int>(m_handle)) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    return {};
}

void OutputFile::close() noexcept
{
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));
        m_handle = -1;
    }
}

std::uint64_t size_while_written(const std::filesystem::path& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

void remove_link(const std::filesystem::path& path) noexcept
{
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        ::unlink(path.c_str());
}

std::expected<void, SystemError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    return {};
}

std::expected<void, SystemError> rename_replace_patiently(const std::filesystem::path& from,
    const std::filesystem::path& to)
{
    return rename_replace(from, to);
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path)
{
    std::error_code ec;
    auto result = std::filesystem::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return result;
}

bool canonical_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b)
{
    // Linux names are case-sensitive.
    return a.native() == b.native();
}

std::string canonical_path_key(const std::filesystem::path& canonical) { return canonical.native(); }

}
