#include "service/service_commands.hpp"

#include "service/build_comparison.hpp"
#include "service/latest_mod.hpp"
#include "service/server_status.hpp"

namespace hm {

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

void register_service_commands(CommandTable& table)
{
    table.add("server_status", service_reader([](const ServiceConfig& service) -> CommandResult {
        auto status = fetch_server_status(service);
        if (!status)
            return std::unexpected(std::move(status).error());
        return status->to_json();
    }));

    // Answered at once on the main thread: it only compares two numbers.
    table.add("compare_builds", CommandEntry {
        .runs_on = RunsOn::MainThread,
        .locking = Locking::None,
        .prepare = [](Context&, const Args& args) -> std::expected<Work, Rejection> {
            auto player = args.optional_string("player");
            if (!player)
                return std::unexpected(player.error());
            auto server = args.optional_unsigned("server");
            if (!server)
                return std::unexpected(server.error());
            return Work([player = *player, server = *server]() -> CommandResult {
                return Json(std::string(to_string(compare_builds(player, server))));
            });
        },
    });

    // The record is also kept for a while: the page reads it right before
    // it asks for an install, which can then read it again with the archive.
    table.add("latest_mod", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .prepare = [](Context& ctx, const Args&) -> std::expected<Work, Rejection> {
            return Work([service = ctx.service, kept = ctx.state.latest_mod_record]() -> CommandResult {
                auto mod = fetch_latest_mod(service);
                if (!mod) {
                    kept->forget();
                    return std::unexpected(std::move(mod).error());
                }
                Json record = mod->to_json();
                kept->keep(record);
                return record;
            });
        },
    });
}

}
