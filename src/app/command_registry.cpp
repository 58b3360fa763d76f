#include "app/command_registry.hpp"

#include "commands/app_config.hpp"
#include "diagnostics/diagnostics_commands.hpp"
#include "commands/cancel_command.hpp"
#include "game/game_commands.hpp"
#include "game/inspection.hpp"
#include "launch/launch_commands.hpp"
#include "modpack/modpack_commands.hpp"
#include "platform/system_description.hpp"
#include "plugins/plugin_commands.hpp"
#include "service/service_commands.hpp"
#include "update/update_commands.hpp"

namespace hm {

CommandTable make_command_table()
{
    CommandTable table;
    register_service_commands(table);
    register_game_commands(table);
    register_diagnostics_commands(table);
    register_modpack_commands(table);
    register_plugin_commands(table);
    register_launch_commands(table);
    register_update_commands(table);
    register_cancel_command(table);
    return table;
}

void init_app_state(AppState& state)
{
    state.is_game_running = is_game_running;
}

void start_companion_log(AppState& state, std::string_view program)
{
    state.log = CompanionLog::for_this_user();
    state.log.write("start: " + std::string(program) + " " + std::string(app_config::version) + " on "
        + platform::system_description());
}

}
