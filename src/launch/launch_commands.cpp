#include "commands/try.hpp"
#include "game/game_location.hpp"
#include "launch/open_link.hpp"
#include "launch/play.hpp"
#include "lib/command_registry.hpp"
#include "platform/shell_open.hpp"

namespace hm {

void register_launch_commands(CommandTable& table)
{
    table.add("play", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::BusyLock,
        .prepare = [](Context& ctx, const Args& args) -> std::expected<Work, Rejection> {
            auto game_dir_text = args.string("gameDir");
            if (!game_dir_text)
                return std::unexpected(game_dir_text.error());
            // A bad folder is reported before, and regardless of, the lock.
            auto game_dir = resolve_game_dir(*game_dir_text);
            if (!game_dir)
                return std::unexpected(game_dir.error());
            return Work([&ctx, game_dir = *game_dir]() -> CommandResult {
                LaunchResult launched = HM_TRY(play(ctx, game_dir));
                return launched.to_json();
            }, *game_dir);
        },
    });

    table.add("open_link", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .prepare = [](Context& ctx, const Args& args) -> std::expected<Work, Rejection> {
            auto url = args.string("url");
            if (!url)
                return std::unexpected(url.error());
            // Refused before any process starts.
            if (auto checked = check_openable_link(ctx.service, *url); !checked)
                return std::unexpected(checked.error());
            return Work([url = *url]() -> CommandResult {
                HM_TRY_VOID(platform::shell_open(url));
                return Json(nullptr);
            });
        },
    });
}

}
