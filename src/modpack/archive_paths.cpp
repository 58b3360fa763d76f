#include "modpack/archive_paths.hpp"
#include "platform/path_text.hpp"

#include <string>
#include <system_error>

namespace hm {

namespace fs = std::filesystem;

std::optional<fs::path> safe_relative_path(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos || text.find(':') != std::string_view::npos)
        return std::nullopt;
    std::string slashed(text);
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    if (slashed.starts_with('/'))
        return std::nullopt;

    fs::path result;
    std::string_view rest = slashed;
    bool any = false;
    while (true) {
        auto end = rest.find('/');
        std::string_view component = rest.substr(0, end);
        if (component == "..")
            return std::nullopt;
        if (!component.empty() && component != ".") {
            result /= platform::path_from_utf8(component);
            any = true;
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    if (!any)
        return std::nullopt;
    return result;
}

std::expected<void, SystemError> remove_path(const fs::path& path)
{
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    // A missing path, or one below a file, has nothing to remove.
    if (status.type() == fs::file_type::not_found)
        return {};
    if (ec)
        return std::unexpected(SystemError::from_error_code(ec));
    if (fs::is_directory(status))
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    if (ec)
        return std::unexpected(SystemError::from_error_code(ec));
    return {};
}

fs::path backup_path(const fs::path& path)
{
    return path.parent_path() / (path.filename() += ".hollowmere-old");
}

CommandError add_write_access_hint(CommandError error, const fs::path& game_dir)
{
    if (error.kind() != ErrorKind::Io || !error.system_error().permission_denied)
        return error;
    return error.with_context(error.detail() + " (no write access to " + game_dir.string()
        + "; close the game and try again, or run the companion as administrator)");
}

}
