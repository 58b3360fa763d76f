#include "commands/cancel_command.hpp"

namespace hm {

void register_cancel_command(CommandTable& table)
{
    table.add("cancel", CommandEntry {
        .runs_on = RunsOn::MainThread,
        .locking = Locking::None,
        .prepare = [](Context& ctx, const Args& args) -> std::expected<Work, Rejection> {
            auto name = args.string("operation");
            if (!name)
                return std::unexpected(name.error());
            ProgressOperation operation;
            if (*name == "install_mod")
                operation = ProgressOperation::install_mod;
            else if (*name == "install_app_update")
                operation = ProgressOperation::install_app_update;
            else
                return std::unexpected(ArgumentError { "invalid args `operation` for command `cancel`: expected "
                                                       "\"install_mod\" or \"install_app_update\"" });
            return Work([&ctx, operation]() -> CommandResult {
                return Json(ctx.state.cancel_switch(operation)->request());
            });
        },
    });
}

}
