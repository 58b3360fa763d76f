#pragma once

#include "commands/command_table.hpp"

namespace hm {

// play and open_link.
void register_launch_commands(CommandTable& table);

}
