#include "commands/app_config.hpp"
#include "lib/command_registry.hpp"
#include "modpack/latest_mod.hpp"
#include "service/server_status.hpp"
#include "update/latest_app.hpp"

namespace hm {

namespace {

// A command without arguments whose work reads the service.
CommandEntry service_reader(std::function<CommandResult(const ServiceConfig&)> read)
{
    return CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .prepare = [read](Context& ctx, const Args&) -> std::expected<Work, Rejection> {
            return Work([read, service = ctx.service]() { return read(service); });
        },
    };
}

}

void register_service_commands(CommandTable& table)
{
    table.add("server_status", service_reader([](const ServiceConfig& service) -> CommandResult {
        auto status = fetch_server_status(service);
        if (!status)
            return std::unexpected(std::move(status).error());
        return status->to_json();
    }));
    table.add("latest_mod", service_reader([](const ServiceConfig& service) -> CommandResult {
        auto mod = fetch_latest_mod(service);
        if (!mod)
            return std::unexpected(std::move(mod).error());
        return mod->to_json();
    }));
    table.add("check_app_update", service_reader([](const ServiceConfig& service) -> CommandResult {
        return check_app_update(service, app_config::version).to_json();
    }));
}

}
