#pragma once

#include <expected>

#include "errors/command_error.hpp"
#include "game/game_location.hpp"
#include "steam/discovery.hpp"

namespace hm {

// The remembered folder when it still holds the game, else the first Steam
// library that does, searched with the given sources.
std::expected<GameLocation, CommandError> locate_game(const SteamSources& sources);

}
