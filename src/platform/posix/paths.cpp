#include "platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace hm::platform {

std::optional<std::string> env(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> home_dir()
{
    if (auto home = env("HOME"); home && !home->empty())
        return std::filesystem::path(*home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

// An XDG variable counts only when it holds an absolute path.
static std::optional<std::filesystem::path> xdg(std::string_view name)
{
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> roaming_config_dir()
{
    if (auto dir = xdg("XDG_CONFIG_HOME"))
        return dir;
    if (auto home = home_dir())
        return *home / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> user_state_dir()
{
    if (auto dir = xdg("XDG_STATE_HOME"))
        return dir;
    if (auto home = home_dir())
        return *home / ".local" / "state";
    return std::nullopt;
}

namespace {

// Why a folder is no place for the companion's fixed names, or nothing
// when it is one: someone else who may change it could put links there.
std::optional<std::string> not_private(const std::filesystem::path& dir)
{
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return dir.string() + ": " + SystemError::from_errno(errno).text();
    if (!S_ISDIR(st.st_mode))
        return dir.string() + " is not a folder";
    if (st.st_uid != ::geteuid())
        return dir.string() + " belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return dir.string() + " is open to other users";
    return std::nullopt;
}

// The cache folder may not exist yet; made here, it is the user's alone.
void create_private_folder(const std::filesystem::path& dir)
{
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(dir, ec)))
        return;
    std::filesystem::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
}

}

std::expected<std::filesystem::path, SystemError> user_temp_dir()
{
    std::vector<std::string> passed_over;
    // The runtime folder is made by the system at login; one that is not
    // there is not made here.
    if (auto runtime = xdg("XDG_RUNTIME_DIR")) {
        auto problem = not_private(*runtime);
        if (!problem)
            return *runtime;
        passed_over.push_back(*problem);
    }
    std::optional<std::filesystem::path> cache = xdg("XDG_CACHE_HOME");
    if (!cache) {
        if (auto home = home_dir())
            cache = *home / ".cache";
    }
    if (cache) {
        create_private_folder(*cache);
        auto problem = not_private(*cache);
        if (!problem)
            return *cache;
        passed_over.push_back(*problem);
    } else {
        passed_over.push_back("HOME is not set");
    }
    std::string reasons;
    for (const auto& reason : passed_over)
        reasons += (reasons.empty() ? "" : "; ") + reason;
    return std::unexpected(SystemError::custom("no private folder for temporary files: " + reasons));
}

std::expected<std::filesystem::path, SystemError> running_executable()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::unexpected(SystemError::from_error_code(ec));
    return path;
}

}
