#pragma once

#include <functional>

#include "commands/command_table.hpp"

namespace hm {

// server_status, compare_builds and latest_mod.
void register_service_commands(CommandTable& table);

// A command without arguments whose work reads the service.
CommandEntry service_reader(std::function<CommandResult(const ServiceConfig&)> read);

}
