#include "platform/executable_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/unique_fd.hpp"

namespace hm::platform {

namespace {

std::unexpected<SystemError> last_error() { return std::unexpected(SystemError::from_errno(errno)); }

}

std::expected<void, SystemError> copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to)
{
    UniqueFd in(open_retrying(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        return last_error();
    // Owner-only until the caller grants the final permissions.
    UniqueFd out(open_retrying(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return last_error();

    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (n == 0)
            break;
        const char* p = buffer;
        std::size_t left = static_cast<std::size_t>(n);
        while (left > 0) {
            ssize_t w = ::write(out.get(), p, left);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    if (::fsync(out.get()) != 0)
        return last_error();
    if (out.close_now() != 0)
        return last_error();
    return {};
}

std::expected<void, SystemError> make_executable_like(const std::filesystem::path& file,
    const std::filesystem::path& reference)
{
    mode_t mode = 0755;
    struct stat st;
    if (::stat(reference.c_str(), &st) == 0)
        mode = st.st_mode & 0777;
    mode |= S_IRUSR | S_IXUSR;
    if (::chmod(file.c_str(), mode) != 0)
        return last_error();
    return {};
}

std::expected<void, SystemError> check_user_can_replace_in(const std::filesystem::path& folder,
    const std::vector<std::filesystem::path>& entries)
{
    // As the effective user, as the renames will run; a read-only mount
    // fails here too.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return last_error();
    struct stat folder_info;
    if (::stat(folder.c_str(), &folder_info) != 0)
        return last_error();
    const uid_t user = ::geteuid();
    // In a sticky folder only the owner of an entry or of the folder (or
    // the system's administrator) may rename or remove it.
    if (!(folder_info.st_mode & S_ISVTX) || user == 0 || folder_info.st_uid == user)
        return {};
    for (const auto& entry : entries) {
        struct stat info;
        if (::lstat(entry.c_str(), &info) != 0)
            continue;
        if (info.st_uid != user)
            return std::unexpected(SystemError::from_errno(EPERM));
    }
    return {};
}

}
