#include "update/update_commands.hpp"

#include <chrono>

#include "commands/app_config.hpp"
#include "commands/copy_lock.hpp"
#include "errors/try.hpp"
#include "platform/paths.hpp"
#include "service/service_commands.hpp"
#include "update/install_app_update.hpp"
#include "update/latest_app.hpp"

namespace hm {

void register_update_commands(CommandTable& table)
{
    table.add("check_app_update", service_reader([](const ServiceConfig& service) -> CommandResult {
        return check_app_update(service, app_config::version).to_json();
    }));

    // Takes no busy lock: replacing the companion does not touch the game
    // folder.
    table.add("install_app_update", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .effect = Effect::Changes,
        .prepare = [](Context& ctx, const Args&) -> std::expected<Work, Rejection> {
            return Work([&ctx]() -> CommandResult {
                // Two copies of one executable must not both replace it.
                auto executable = platform::running_executable();
                if (!executable)
                    return std::unexpected(CommandError::io("finding the running app", executable.error()));
                auto other_copies = lock_out_other_copies(Guarded::Executable, *executable);
                if (!other_copies)
                    return std::unexpected(other_copies.error());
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
