#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/last_run.hpp"
#include "game/game_location.hpp"
#include "game/inspection.hpp"

namespace hm {

// What the game folder tells now: what local_state shows and the support
// report copies.
struct GameFacts {
    std::filesystem::path game_dir;
    std::optional<std::string> build_id;
    BepInExStatus bepinex;
    InstalledMod installed;
    std::vector<ExtraPlugin> extra_plugins;
    bool running = false;
    std::optional<LastRun> last_run;
};

// Looks at the folder (never fails); each look is independent of the others.
GameFacts read_game_facts(const GameLocation& location, const std::filesystem::path& game_dir);

}
