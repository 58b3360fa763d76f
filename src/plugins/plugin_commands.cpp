#include "plugins/plugin_commands.hpp"

#include "errors/try.hpp"
#include "game/game_folder_command.hpp"
#include "plugins/plugin_removal.hpp"

namespace hm {

void register_plugin_commands(CommandTable& table)
{
    table.add("disable_plugin", changing_game_folder([](Context& ctx, const Args& args)
        -> std::expected<GameFolderWork, ArgumentError> {
        auto rel = args.string("rel");
        if (!rel)
            return std::unexpected(rel.error());
        return [&ctx, rel = *rel](const std::filesystem::path& game_dir) -> CommandResult {
            return Json(HM_TRY(disable_plugin(ctx.app, game_dir, rel)));
        };
    }));
}

}
