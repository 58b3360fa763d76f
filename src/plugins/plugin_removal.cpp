#include "plugins/plugin_removal.hpp"

#include <system_error>

#include "commands/progress_log.hpp"
#include "game/folder_paths.hpp"
#include "game/inspection.hpp"
#include "platform/fs.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// A name is taken when something exists there; a dangling link counts as
// taken too, so that the move never replaces anything.
bool is_taken(const fs::path& path)
{
    std::error_code ec;
    return exists_following_links(path) || fs::is_symlink(fs::symlink_status(path, ec));
}

// The first free name for the target: itself, else name.1.off, name.2.off, …
fs::path free_target(const fs::path& target)
{
    if (!is_taken(target))
        return target;
    for (unsigned counter = 1;; ++counter) {
        fs::path name = target.filename();
        name += ".";
        name += std::to_string(counter);
        name += ".off";
        fs::path candidate = target.parent_path() / name;
        if (!is_taken(candidate))
            return candidate;
    }
}

// The target with the game folder taken off its front, component by
// component; the whole target when the game folder is not its front.
std::string shown_place(const fs::path& target, const fs::path& game_dir)
{
    auto t = target.begin();
    for (const auto& component : game_dir) {
        if (component.empty())
            continue;
        if (t == target.end() || *t != component)
            return target.string();
        ++t;
    }
    // The rest keeps the separators it was written with, so the quarantine
    // folder shows as BepInEx/disabled on Windows too, not as rebuilt from
    // its components.
    const auto& text = target.native();
    const auto& front = game_dir.native();
    if (text.starts_with(front)) {
        auto rest = text.find_first_not_of(fs::path::string_type { fs::path::preferred_separator, '/' }, front.size());
        if (rest != fs::path::string_type::npos)
            return fs::path(text.substr(rest)).string();
    }
    fs::path rest;
    for (; t != target.end(); ++t)
        rest /= *t;
    return rest.string();
}

}

fs::path quarantine_dir(const fs::path& game_dir) { return game_dir / "BepInEx/disabled"; }

std::expected<std::string, CommandError> disable_plugin(AppHandle& app, const fs::path& game_dir, std::string_view rel)
{
    auto relative = safe_relative_path(rel);
    if (!relative)
        return std::unexpected(CommandError::invalid_input("not a plugin path: " + std::string(rel)));
    if (!is_plugin_dll(relative->filename().string()))
        return std::unexpected(CommandError::invalid_input("not a plugin DLL: " + std::string(rel)));
    if (is_mod_item(*relative))
        return std::unexpected(CommandError::invalid_input(std::string(rel) + " is part of the HOLLOWMERE mod"));
    const fs::path source = plugins_dir(game_dir) / *relative;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return std::unexpected(CommandError::invalid_input(source.string() + " is not there any more"));

    const fs::path target = free_target(quarantine_dir(game_dir) / *relative);
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return std::unexpected(
            CommandError::io("creating " + target.parent_path().string(), SystemError::from_error_code(ec)));
    if (auto moved = platform::rename_replace(source, target); !moved)
        return std::unexpected(
            CommandError::io("moving " + source.string() + " to " + target.string(), moved.error()));

    std::string shown = shown_place(target, game_dir);
    log_line(app, "Moved " + std::string(rel) + " to " + shown);
    return shown;
}

}
