#pragma once

#include "commands/command_table.hpp"

namespace hm {

// install_mod and uninstall_mod.
void register_modpack_commands(CommandTable& table);

}
