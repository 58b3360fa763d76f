#include "commands/try.hpp"
#include "game/game_folder_command.hpp"
#include "game/game_location.hpp"
#include "game/inspection.hpp"
#include "lib/command_registry.hpp"
#include "modpack/installer.hpp"
#include "plugins/plugin_removal.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

Json local_state_json(const GameLocation& location, const fs::path& game_dir)
{
    // Computed in this order; each look is independent and never fails.
    BepInExStatus bepinex = bepinex_status(game_dir);
    InstalledMod installed = installed_mod(game_dir);
    bool running = is_game_running();
    std::vector<ExtraPlugin> extras = scan_extra_plugins(game_dir);

    Json j = Json::object();
    j["bepinex"] = bepinex.to_json();
    j["installed"] = installed.to_json();
    j["build_id"] = location.build_id ? Json(*location.build_id) : Json(nullptr);
    j["fully_installed"] = location.fully_installed;
    j["running"] = running;
    Json list = Json::array();
    for (const auto& extra : extras)
        list.push_back(extra.to_json());
    j["extra_plugins"] = std::move(list);
    return j;
}

}

void register_modpack_commands(CommandTable& table)
{
    table.add("local_state", CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .prepare = [](Context&, const Args& args) -> std::expected<Work, Rejection> {
            auto text = args.string("gameDir");
            if (!text)
                return std::unexpected(text.error());
            return Work([text = *text]() -> CommandResult {
                const fs::path game_dir = HM_TRY(resolve_game_dir(text));
                const GameLocation location = HM_TRY(locate_from_folder(game_dir));
                return local_state_json(location, game_dir);
            });
        },
    });

    table.add("install_mod", changing_game_folder([](Context& ctx, const Args&)
        -> std::expected<GameFolderWork, ArgumentError> {
        return [&ctx](const fs::path& game_dir) -> CommandResult { return Json(HM_TRY(install_mod(ctx, game_dir))); };
    }));

    table.add("uninstall_mod", changing_game_folder([](Context& ctx, const Args&)
        -> std::expected<GameFolderWork, ArgumentError> {
        return [&ctx](const fs::path& game_dir) -> CommandResult {
            HM_TRY_VOID(uninstall_mod(ctx.app, game_dir));
            return Json(nullptr);
        };
    }));

    table.add("disable_plugin", changing_game_folder([](Context& ctx, const Args& args)
        -> std::expected<GameFolderWork, ArgumentError> {
        auto rel = args.string("rel");
        if (!rel)
            return std::unexpected(rel.error());
        return [&ctx, rel = *rel](const fs::path& game_dir) -> CommandResult {
            return Json(HM_TRY(disable_plugin(ctx.app, game_dir, rel)));
        };
    }));
}

}
