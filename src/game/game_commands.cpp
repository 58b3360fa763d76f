#include "game/game_commands.hpp"

#include "commands/settings.hpp"
#include "errors/try.hpp"
#include "game/game_facts.hpp"
#include "game/game_folder_command.hpp"
#include "game/game_location.hpp"
#include "game/inspection.hpp"
#include "game/last_run.hpp"
#include "game/locate_game.hpp"
#include "game/proton.hpp"
#include "game/support_report.hpp"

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

Json local_state_json(const GameLocation& location, const std::filesystem::path& game_dir)
{
    const GameFacts facts = read_game_facts(location, game_dir);
    Json j = Json::object();
    j["bepinex"] = facts.bepinex.to_json();
    j["installed"] = facts.installed.to_json();
    j["build_id"] = facts.build_id ? Json(*facts.build_id) : Json(nullptr);
    j["fully_installed"] = location.fully_installed;
    j["running"] = facts.running;
    Json list = Json::array();
    for (const auto& extra : facts.extra_plugins)
        list.push_back(extra.to_json());
    j["extra_plugins"] = std::move(list);
    j["last_run"] = facts.last_run ? facts.last_run->to_json() : Json(nullptr);
    return j;
}

// The report is put on the clipboard here, where every fact is at hand, and
// returned as well, so the page can show what was copied.
CommandResult run_copy_support_report(AppHandle& app, const std::optional<std::string>& game_dir,
    const ServiceConfig& service, const CompanionLog& log)
{
    const std::string report = hide_personal_names(
        support_report_text(gather_support_facts(game_dir, service, log)), this_users_names());
    if (auto copied = app.copy_text(report); !copied)
        return std::unexpected(CommandError::io("copying the report to the clipboard", copied.error()));
    Json j = Json::object();
    j["text"] = report;
    return j;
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
    table.add("local_state", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .prepare = [](Context&, const Args& args) -> std::expected<Work, Rejection> {
            auto text = args.string("gameDir");
            if (!text)
                return std::unexpected(text.error());
            return Work([text = *text]() -> CommandResult {
                const std::filesystem::path game_dir = HM_TRY(resolve_game_dir(text));
                const GameLocation location = HM_TRY(locate_from_folder(game_dir));
                return local_state_json(location, game_dir);
            });
        },
    });
    // Read-only like local_state; a folder that is missing or not a game
    // folder is told in the report rather than refused, since that is what
    // support wants to know.
    table.add("copy_support_report", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .prepare = [](Context& ctx, const Args& args) -> std::expected<Work, Rejection> {
            auto game_dir = args.optional_string("gameDir");
            if (!game_dir)
                return std::unexpected(game_dir.error());
            AppHandle* app = &ctx.app;
            return Work([app, game_dir = *game_dir, service = ctx.service, log = &ctx.state.log] {
                return run_copy_support_report(*app, game_dir, service, *log);
            });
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
