/*
 * Registers the "compare_builds" command: it reads the optional "player" text and optional
 * "server" number and answers with the comparison's name as a JSON string.
 */
#include "commands/try.hpp"
#include "lib/command_registry.hpp"
#include "service/build_comparison.hpp"

namespace hm {

void register_build_comparison_commands(CommandTable& table)
{
    // Answered at once on the main thread: it only compares two numbers.
    table.add("compare_builds", CommandEntry {
        .runs_on = RunsOn::MainThread,
        .locking = Locking::None,
        .prepare = [](Context&, const Args& args) -> std::expected<Work, Rejection> {
            // An argument of the wrong kind rejects the command before any work is made.
            auto player = args.optional_string("player");
            if (!player)
                return std::unexpected(player.error());
            auto server = args.optional_unsigned("server");
            if (!server)
                return std::unexpected(server.error());
            // The values are copied into the work, so it no longer refers to args once prepare
            // returns.
            return Work([player = *player, server = *server]() -> CommandResult {
                return Json(std::string(to_string(compare_builds(player, server))));
            });
        },
    });
}

}
