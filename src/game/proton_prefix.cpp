#include "game/proton_prefix.hpp"

#include <string>

#include "game/game_location.hpp"
#include "platform/wine_host.hpp"
#include "steam/discovery.hpp"

namespace hm {

namespace fs = std::filesystem;

std::optional<fs::path> proton_prefix(const fs::path& game_dir)
{
    if (!platform::windows_programs_run_through_wine())
        return std::nullopt;
    auto location = locate_from_folder(game_dir);
    if (!location || !location->library_path)
        return std::nullopt;
    auto steamapps = find_steamapps(*location->library_path);
    if (!steamapps)
        return std::nullopt;
    return *steamapps / "compatdata" / std::to_string(GAME_APP_ID) / "pfx";
}

std::optional<ProtonStatus> proton_status(const fs::path& game_dir)
{
    auto prefix = proton_prefix(game_dir);
    if (!prefix)
        return std::nullopt;
    return proton_status_in(*prefix);
}

std::expected<ProtonFix, CommandError> fix_proton(AppHandle& app, const fs::path& game_dir)
{
    auto prefix = proton_prefix(game_dir);
    if (!prefix)
        return std::unexpected(CommandError::invalid_input("Graveyard Keeper 2 does not run through Proton here"));
    return fix_proton_prefix(app, *prefix);
}

}
