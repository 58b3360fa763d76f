#pragma once

#include "commands/command_table.hpp"

namespace hm {

// local_state and copy_support_report.
void register_diagnostics_commands(CommandTable& table);

}
