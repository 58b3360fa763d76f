#include "platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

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

std::optional<std::filesystem::path> user_temp_dir()
{
    if (auto dir = xdg("XDG_RUNTIME_DIR"))
        return dir;
    if (auto dir = xdg("XDG_CACHE_HOME"))
        return dir;
    if (auto home = home_dir())
        return *home / ".cache";
    return std::nullopt;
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
