#pragma once

#include "commands/command_table.hpp"

namespace hm {

// "cancel" with {"operation": "install_mod" | "install_app_update"}: true when
// that operation was running and is now stopping, false when there was
// nothing it could stop. Answered at once on the main thread: it only flips
// a switch, and must not wait behind the work it stops.
void register_cancel_command(CommandTable& table);

}
