#include "launch/launch_commands.hpp"

#include "errors/try.hpp"
#include "game/game_folder_command.hpp"
#include "launch/open_link.hpp"
#include "launch/play.hpp"
#include "platform/shell_open.hpp"

namespace hm {

void register_launch_commands(CommandTable& table)
{
    table.add("play", changing_game_folder([](Context& ctx, const Args&)
        -> std::expected<GameFolderWork, ArgumentError> {
        return [&ctx](const std::filesystem::path& game_dir) -> CommandResult {
            LaunchResult launched = HM_TRY(play(ctx, game_dir));
            return launched.to_json();
        };
    }));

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
