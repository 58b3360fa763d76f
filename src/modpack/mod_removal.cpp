#include "modpack/mod_removal.hpp"

#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "commands/progress_log.hpp"
#include "game/folder_paths.hpp"
#include "game/inspection.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> mod_items = { "Cryptlink", "HollowmereFixes" };

bool exists_following_links(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

}

std::expected<void, CommandError> uninstall_mod(AppHandle& app, const fs::path& game_dir)
{
    for (std::string_view item : mod_items) {
        const fs::path path = plugins_dir(game_dir) / item;
        if (!exists_following_links(path))
            continue;
        if (auto removed = remove_path(path); !removed)
            return std::unexpected(
                add_write_access_hint(CommandError::io("removing " + path.string(), removed.error()), game_dir));
        log_line(app, "Removed BepInEx/plugins/" + std::string(item));
    }
    return {};
}

}
