#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "commands/command_table.hpp"
#include "game/game_location.hpp"

namespace hm {

// The work of a command that changes the game folder, given the folder.
using GameFolderWork = std::function<CommandResult(const std::filesystem::path& game_dir)>;

// The commands that change the game folder (the mod, its plug-ins, the
// Proton prefix, starting the game) read every argument first, so an
// argument error comes before any check; then "gameDir" is checked, before
// the lock. Their work keeps other copies of the app out of the folder.
template <typename ReadArgs>
CommandEntry changing_game_folder(ReadArgs read_args)
{
    return CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::BusyLock,
        .effect = Effect::Changes,
        .prepare = [read_args](Context& ctx, const Args& args) -> std::expected<Work, Rejection> {
            auto text = args.string("gameDir");
            if (!text)
                return std::unexpected(text.error());
            std::expected<GameFolderWork, ArgumentError> work = read_args(ctx, args);
            if (!work)
                return std::unexpected(work.error());
            auto game_dir = resolve_game_dir(*text);
            if (!game_dir)
                return std::unexpected(game_dir.error());
            return Work([work = *work, game_dir = *game_dir] { return work(game_dir); }, *game_dir);
        },
    };
}

}
