#include "app/command_registry.hpp"

#include "commands/cancel_command.hpp"
#include "game/game_commands.hpp"
#include "game/inspection.hpp"
#include "launch/launch_commands.hpp"
#include "modpack/modpack_commands.hpp"
#include "plugins/plugin_commands.hpp"
#include "service/service_commands.hpp"
#include "update/update_commands.hpp"

namespace hm {

CommandTable make_command_table()
{
    CommandTable table;
    register_service_commands(table);
    register_game_commands(table);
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

}
