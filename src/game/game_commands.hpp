#pragma once

#include "commands/command_table.hpp"

namespace hm {

// locate_game, pick_game_folder, local_state, copy_support_report and fix_proton.
void register_game_commands(CommandTable& table);

}
