#include "game/game_commands.hpp"

#include "commands/settings.hpp"
#include "errors/try.hpp"
#include "game/game_folder_command.hpp"
#include "game/game_location.hpp"
#include "game/locate_game.hpp"
#include "game/proton_prefix.hpp"

namespace hm {

namespace {

constexpr std::string_view pick_dialog_title = "Choose your Graveyard Keeper 2 folder";

CommandResult run_locate_game()
{
    auto location = locate_game(SteamSources::system());
    if (!location)
        return std::unexpected(location.error());
    return location->to_json();
}

CommandResult run_pick_game_folder(AppHandle& app)
{
    auto chosen = app.pick_folder(pick_dialog_title);
    if (!chosen)
        return Json(nullptr);
    auto location = locate_from_folder(*chosen);
    if (!location)
        return std::unexpected(location.error());
    // Only a valid location is remembered; a failed save just forgets it.
    save_settings(Settings { .game_dir = location->game_dir });
    return location->to_json();
}

}

void register_game_commands(CommandTable& table)
{
    table.add("locate_game", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .prepare = [](Context&, const Args&) -> std::expected<Work, Rejection> { return Work(run_locate_game); },
    });
    table.add("pick_game_folder", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        // It changes the settings: which folder was chosen helps support.
        .effect = Effect::Changes,
        .prepare = [](Context& ctx, const Args&) -> std::expected<Work, Rejection> {
            AppHandle* app = &ctx.app;
            return Work([app] { return run_pick_game_folder(*app); });
        },
    });
    // Changes the game's Proton prefix, so it is kept apart like every
    // command that changes the game.
    table.add("fix_proton", changing_game_folder([](Context& ctx, const Args&)
        -> std::expected<GameFolderWork, ArgumentError> {
        AppHandle* app = &ctx.app;
        return [app](const std::filesystem::path& game_dir) -> CommandResult {
            return HM_TRY(fix_proton(*app, game_dir)).to_json();
        };
    }));
}

}
