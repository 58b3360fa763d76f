#include "support/unprivileged.hpp"

#include <cerrno>
#include <cstdio>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hm::test {

bool can_switch_user() { return ::geteuid() == 0; }

std::optional<std::string> run_as_nobody(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody_id, nobody_id, nobody_id) != 0
            || ::setresuid(nobody_id, nobody_id, nobody_id) != 0)
            ::_exit(3);
        std::string out = body();
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(4);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the unprivileged child %s %d\n", WIFEXITED(status) ? "exited with" : "died of signal",
            WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        return std::nullopt;
    }
    return out;
}

void let_nobody_in(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    const auto readable = fs::perms::others_read | fs::perms::group_read;
    const auto enterable = readable | fs::perms::others_exec | fs::perms::group_exec;
    std::error_code ec;
    fs::permissions(root, enterable, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink(ec))
            continue;
        fs::permissions(it->path(), it->is_directory(ec) ? enterable : readable, fs::perm_options::add, ec);
    }
}

void give_to_nobody(const std::filesystem::path& root)
{
    (void)::lchown(root.c_str(), nobody_id, nobody_id);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        (void)::lchown(it->path().c_str(), nobody_id, nobody_id);
}

}
