#include "game/locate_game.hpp"

#include "commands/settings.hpp"

namespace hm {

std::expected<GameLocation, CommandError> locate_game(const SteamSources& sources)
{
    // A folder picked by hand wins while it is still a game folder. When it
    // is not, Steam is searched and the settings stay as they are.
    if (auto settings = load_settings(); settings && settings->game_dir) {
        if (auto remembered = locate_from_folder(*settings->game_dir))
            return *remembered;
    }

    auto steam = discover_steam(sources);
    if (!steam)
        return std::unexpected(steam.error());
    for (const auto& library : steam->libraries) {
        if (auto found = probe_library(library)) {
            found->steam_root = steam->steam_root;
            return *found;
        }
    }
    return std::unexpected(CommandError::game_not_found(steam->libraries.size()));
}

}
