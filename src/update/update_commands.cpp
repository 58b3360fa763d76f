#include <chrono>

#include "commands/try.hpp"
#include "lib/command_registry.hpp"
#include "update/install_app_update.hpp"

namespace hm {

void register_update_commands(CommandTable& table)
{
    // Takes no lock: replacing the companion does not touch the game folder.
    table.add("install_app_update", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .prepare = [](Context& ctx, const Args&) -> std::expected<Work, Rejection> {
            return Work([&ctx]() -> CommandResult {
                std::string version = HM_TRY(install_app_update(ctx));
                // The new build is already starting; this one ends shortly
                // after the page has seen the answer.
                ctx.app.exit_after(std::chrono::milliseconds(400), 0);
                return Json(version);
            });
        },
    });
}

}
