#pragma once

#include "commands/command_table.hpp"

namespace hm {

// locate_game, pick_game_folder and fix_proton.
void register_game_commands(CommandTable& table);

}
