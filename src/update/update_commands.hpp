#pragma once

#include "commands/command_table.hpp"

namespace hm {

// check_app_update and install_app_update.
void register_update_commands(CommandTable& table);

}
