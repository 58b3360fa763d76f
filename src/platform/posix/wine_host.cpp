#include "platform/wine_host.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/posix/unique_fd.hpp"

namespace hm::platform {

namespace fs = std::filesystem;

namespace {

// Wine names a prefix's server folder by the device and inode of the
// prefix's folder, so any spelling of the prefix finds it.
std::optional<std::string> server_folder_name(const fs::path& prefix)
{
    struct stat info;
    if (::stat(prefix.c_str(), &info) != 0)
        return std::nullopt;
    std::array<char, 64> name {};
    std::snprintf(name.data(), name.size(), "server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
        static_cast<unsigned long long>(info.st_ino));
    return std::string(name.data());
}

// The name in the prefix's "wineserver" file (Debian's Wine keeps its
// server folders in private folders of the temporary folder and writes the
// private folder's name there), when it is one plain name.
std::optional<std::string> private_folder_name(const fs::path& prefix)
{
    const UniqueFd file(open_retrying((prefix / "wineserver").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return std::nullopt;
    std::array<char, 256> buffer {};
    struct stat info;
    ssize_t got = -1;
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        do {
            got = ::read(file.get(), buffer.data(), buffer.size());
        } while (got < 0 && errno == EINTR);
    }
    if (got <= 0 || static_cast<std::size_t>(got) >= buffer.size())
        return std::nullopt;
    std::string name(buffer.data(), static_cast<std::size_t>(got));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    const bool plain_name = name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
    if (name.empty() || name == "." || name == ".." || !plain_name)
        return std::nullopt;
    return name;
}

// Every folder where a server of the prefix would keep its lock.
std::vector<fs::path> server_folders(const fs::path& prefix, const std::string& name)
{
    std::vector<fs::path> folders;
    folders.push_back(fs::path("/tmp") / (".wine-" + std::to_string(::getuid())) / name);
    if (auto private_name = private_folder_name(prefix)) {
        std::vector<fs::path> temporary_roots;
        if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && tmpdir[0] == '/')
            temporary_roots.push_back(fs::path(tmpdir).lexically_normal());
        temporary_roots.push_back("/tmp");
        for (const auto& root : temporary_roots) {
            fs::path folder = root / *private_name / name;
            if (std::ranges::find(folders, folder) == folders.end())
                folders.push_back(std::move(folder));
        }
    }
    return folders;
}

enum class LockOutcome { Held, HeldByServer, NotThere };

struct LockAttempt {
    LockOutcome outcome;
    // Open, and the lock with it, only when held.
    UniqueFd lock_file;
};

// Takes the server's lock (a write lock on the first byte of "lock" in
// its folder) without creating anything. An open-file-description lock
// conflicts with the server's classic one, and closing another descriptor
// of the file in this process does not drop it.
LockAttempt take_server_lock(const fs::path& folder)
{
    UniqueFd file(open_retrying((folder / "lock").c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return { LockOutcome::NotThere, {} };
    struct stat info;
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
        return { LockOutcome::NotThere, {} };
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    int result;
    do {
        result = ::fcntl(file.get(), F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return { LockOutcome::Held, std::move(file) };
    return { errno == EAGAIN || errno == EACCES ? LockOutcome::HeldByServer : LockOutcome::NotThere, {} };
}

bool is_process_id(std::string_view name)
{
    return !name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

// A Wine server works in its server folder: one whose working folder has
// the prefix's server folder name serves the prefix, whatever /tmp it sees.
// Folders whose lock is held here are skipped: a server starting there
// finds the lock taken and ends at once.
bool server_process_running(const std::string& name, const std::vector<fs::path>& held)
{
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec)
        return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const std::string pid = it->path().filename().string();
        if (!is_process_id(pid))
            continue;
        std::array<char, 4096> target {};
        ssize_t length = ::readlink(("/proc/" + pid + "/cwd").c_str(), target.data(), target.size() - 1);
        if (length <= 0)
            continue;
        const fs::path folder(std::string(target.data(), static_cast<std::size_t>(length)));
        if (folder.filename() != name || std::ranges::find(held, folder) != held.end())
            continue;
        std::array<char, 64> command {};
        const UniqueFd comm(::open(("/proc/" + pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
        if (comm.get() < 0)
            continue;
        ssize_t got = ::read(comm.get(), command.data(), command.size() - 1);
        if (got > 0 && std::string_view(command.data(), static_cast<std::size_t>(got)).starts_with("wineserver"))
            return true;
    }
    return false;
}

}

bool windows_programs_run_through_wine() { return true; }

WinePrefixHold::WinePrefixHold(WinePrefixHold&& other) noexcept
    : m_prefix(std::move(other.m_prefix))
    , m_handles(std::move(other.m_handles))
    , m_held(std::move(other.m_held))
{
    other.m_handles.clear();
}

WinePrefixHold::~WinePrefixHold()
{
    for (std::intptr_t handle : m_handles)
        ::close(static_cast<int>(handle));
}

bool WinePrefixHold::server_started() const
{
    auto name = server_folder_name(m_prefix);
    if (!name)
        return false;
    if (server_process_running(*name, m_held))
        return true;
    for (const auto& folder : server_folders(m_prefix, *name)) {
        if (std::ranges::find(m_held, folder) != m_held.end())
            continue;
        if (take_server_lock(folder).outcome == LockOutcome::HeldByServer)
            return true;
    }
    return false;
}

std::optional<WinePrefixHold> hold_wine_prefix(const fs::path& prefix)
{
    WinePrefixHold hold;
    hold.m_prefix = prefix;
    auto name = server_folder_name(prefix);
    if (!name)
        return hold;
    for (auto& folder : server_folders(prefix, *name)) {
        LockAttempt attempt = take_server_lock(folder);
        switch (attempt.outcome) {
        case LockOutcome::Held:
            hold.m_handles.push_back(attempt.lock_file.release());
            hold.m_held.push_back(std::move(folder));
            break;
        case LockOutcome::HeldByServer:
            return std::nullopt;
        case LockOutcome::NotThere:
            break;
        }
    }
    if (server_process_running(*name, hold.m_held))
        return std::nullopt;
    return hold;
}

}
