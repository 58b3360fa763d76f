/*
 * Registers two read-only commands that run on a blocking worker without taking a lock.
 * local_state turns what the game folder tells into a JSON object for the page.
 * copy_support_report builds the support report, hides personal names in it, puts it on the
 * clipboard and returns it. Each prepare step only reads its arguments, and a bad argument is
 * rejected at once; the folder reading, the service questions and the clipboard work all happen
 * later, inside the returned Work.
 */
#include "diagnostics/diagnostics_commands.hpp"

#include "diagnostics/game_facts.hpp"
#include "diagnostics/last_run.hpp"
#include "diagnostics/support_report.hpp"
#include "errors/try.hpp"
#include "game/game_location.hpp"
#include "game/inspection.hpp"

namespace hm {

namespace {

// The values are taken from read_game_facts field by field, and build_id and last_run become null
// when empty. fully_installed is the only value taken from the location rather than from that
// reading.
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
    // Names are hidden in the finished text, so every path, name and address in the report is
    // covered, whether it came from the service, the game folder, the BepInEx log or the companion
    // log.
    const std::string report = hide_personal_names(
        support_report_text(gather_support_facts(game_dir, service, log)), this_users_names());
    if (auto copied = app.copy_text(report); !copied)
        return std::unexpected(CommandError::io("copying the report to the clipboard", copied.error()));
    Json j = Json::object();
    j["text"] = report;
    return j;
}

}

void register_diagnostics_commands(CommandTable& table)
{
    table.add("local_state", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .prepare = [](Context&, const Args& args) -> std::expected<Work, Rejection> {
            auto text = args.string("gameDir");
            if (!text)
                return std::unexpected(text.error());
            return Work([text = *text]() -> CommandResult {
                // A folder that cannot be resolved, or is not a game folder, ends this command
                // with that error through HM_TRY; copy_support_report prints such an error in its
                // report instead.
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
            // The work holds pointers to the app and to the companion log, so both must outlive
            // it; the service settings are captured by value.
            AppHandle* app = &ctx.app;
            return Work([app, game_dir = *game_dir, service = ctx.service, log = &ctx.state.log] {
                return run_copy_support_report(*app, game_dir, service, *log);
            });
        },
    });
}

}
