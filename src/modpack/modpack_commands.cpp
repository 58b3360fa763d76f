#include "modpack/modpack_commands.hpp"

#include "errors/try.hpp"
#include "game/game_folder_command.hpp"
#include "modpack/installer.hpp"
#include "modpack/mod_removal.hpp"

namespace hm {

namespace fs = std::filesystem;

void register_modpack_commands(CommandTable& table)
{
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
}

}
