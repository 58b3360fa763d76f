#include "lib/command_registry.hpp"

#include "game/inspection.hpp"

namespace hm {

CommandTable make_command_table()
{
    CommandTable table;
    register_build_comparison_commands(table);
    register_service_commands(table);
    register_game_commands(table);
    register_modpack_commands(table);
    register_launch_commands(table);
    register_update_commands(table);
    return table;
}

void init_app_state(AppState& state)
{
    state.is_game_running = is_game_running;
}

}
