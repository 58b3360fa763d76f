#pragma once

#include <string_view>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"

namespace hm {

// The application's command table: every command that is built, by its
// exact, case-sensitive name. Each area adds the commands it owns.
CommandTable make_command_table();

// A fresh AppState with the real running check plugged in.
void init_app_state(AppState& state);

// Aims the state's log at this user's companion.log and writes the start
// line: the program, its version and the system it runs on.
void start_companion_log(AppState& state, std::string_view program);

}
