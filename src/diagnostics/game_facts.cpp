/*
 * Gathers what the game folder tells now into one GameFacts, and marks the last run as still
 * starting when the game runs but its log has not yet told that start-up is complete.
 */
#include "diagnostics/game_facts.hpp"

namespace hm {

GameFacts read_game_facts(const GameLocation& location, const std::filesystem::path& game_dir)
{
    GameFacts facts;
    facts.game_dir = game_dir;
    facts.build_id = location.build_id;
    // Looked at in this order.
    facts.bepinex = bepinex_status(game_dir);
    facts.installed = installed_mod(game_dir);
    facts.running = is_game_running();
    facts.extra_plugins = scan_extra_plugins(game_dir);
    facts.last_run = read_last_run(game_dir);
    if (facts.last_run)
        facts.last_run->still_starting = facts.running && !facts.last_run->findings.startup_complete;
    return facts;
}

}
