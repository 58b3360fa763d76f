#pragma once

#include "commands/command_table.hpp"

namespace hm {

// disable_plugin.
void register_plugin_commands(CommandTable& table);

}
