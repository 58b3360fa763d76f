#include "platform/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/unique_fd.hpp"

extern char** environ;

namespace hm::platform {

namespace {

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

class SpawnAttr {
public:
    SpawnAttr() { posix_spawnattr_init(&m_attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&m_attr); }
    posix_spawnattr_t* get() { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
};

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::expected<int, SystemError> wait_for(pid_t pid)
{
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid)
            break;
        if (r < 0 && errno == EINTR)
            continue;
        return std::unexpected(SystemError::from_errno(errno));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Killed by a signal: report it the way a shell does.
    return 128 + WTERMSIG(status);
}

void drain(pid_t pid, int out_fd, int err_fd, ProcessOutcome& outcome, const WhileWaiting& while_waiting,
    std::size_t max_output)
{
    bool ticking = static_cast<bool>(while_waiting.tick);
    using Clock = std::chrono::steady_clock;
    std::array<pollfd, 2> fds { pollfd { out_fd, POLLIN, 0 }, pollfd { err_fd, POLLIN, 0 } };
    std::array<std::string*, 2> sinks { &outcome.out, &outcome.err };
    int open_count = 2;
    char buffer[16384];
    auto next_tick = Clock::now() + while_waiting.interval;
    while (open_count > 0) {
        int timeout = -1;
        if (ticking) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(next_tick - Clock::now()).count();
            timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (ticking && Clock::now() >= next_tick) {
            if (while_waiting.tick() == ChildWait::stop_child) {
                // The pipes close as the child dies, which ends this loop.
                ::kill(pid, SIGKILL);
                ticking = false;
            }
            next_tick = Clock::now() + while_waiting.interval;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                if (i == 0 && !outcome.out_cut && outcome.out.size() > max_output) {
                    // Past the limit nothing more is read: the child ends
                    // here and its pipes close with it.
                    outcome.out.resize(max_output);
                    outcome.out_cut = true;
                    ::kill(pid, SIGKILL);
                    ticking = false;
                    fds[i].fd = -1;
                    --open_count;
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}

std::expected<ProcessOutcome, SystemError> run_captured(const std::string& program,
    const std::vector<std::string>& args, const WhileWaiting& while_waiting, std::size_t max_output)
{
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return std::unexpected(SystemError::from_errno(errno));
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2);

    auto argv = make_argv(program, args);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0)
        return std::unexpected(SystemError::from_errno(rc));
    out_write.reset();
    err_write.reset();

    ProcessOutcome outcome;
    drain(pid, out_read.get(), err_read.get(), outcome, while_waiting, max_output);
    auto code = wait_for(pid);
    if (!code)
        return std::unexpected(code.error());
    outcome.exit_code = *code;
    return outcome;
}

std::expected<int, SystemError> run_inheriting(const std::string& program, const std::vector<std::string>& args)
{
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    auto argv = make_argv(program, args);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0)
        return std::unexpected(SystemError::from_errno(rc));
    return wait_for(pid);
}

std::expected<void, SystemError> spawn_detached(const std::filesystem::path& executable,
    const std::vector<std::string>& args)
{
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    SpawnAttr attr;
    // A session of its own, so the new process outlives this one.
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSID);
    std::string program = executable.string();
    auto argv = make_argv(program, args);
    pid_t pid;
    int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0)
        return std::unexpected(SystemError::from_errno(rc));
    return {};
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}
