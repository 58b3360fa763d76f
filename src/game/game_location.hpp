#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/command_error.hpp"
#include "json/json.hpp"
#include "steam/game_app.hpp"

namespace hm {

enum class GameSource { AppManifest, CommonFolder, Manual };

// Where the game is and how it was found. Serialised with its keys in order.
struct GameLocation {
    std::filesystem::path game_dir;
    std::filesystem::path exe_path;
    std::optional<std::filesystem::path> library_path;
    std::optional<std::filesystem::path> steam_root;
    std::optional<std::string> build_id;
    bool fully_installed = true;
    GameSource source = GameSource::Manual;

    Json to_json() const;
};

// The game's executable path, or "invalid_game_dir" with the folder as given.
std::expected<std::filesystem::path, CommandError> validate_game_dir(const std::filesystem::path& folder);

// The "gameDir" argument of a command: trimmed, non-empty, a game folder.
std::expected<std::filesystem::path, CommandError> resolve_game_dir(std::string_view game_dir_argument);

// The game in one Steam library, or empty. Never fails.
std::optional<GameLocation> probe_library(const std::filesystem::path& library);

// A location from any folder the player points at: the game folder, its
// executable, a library or a steamapps/common folder.
std::expected<GameLocation, CommandError> locate_from_folder(const std::filesystem::path& path);

}
