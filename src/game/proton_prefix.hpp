#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "errors/command_error.hpp"
#include "proton/proton.hpp"

namespace hm {

class AppHandle;

// Where Proton keeps the game's Wine prefix: steamapps/compatdata/<app id>/pfx
// of the Steam library that holds the game. Empty where the game does not run
// through Proton here: on Windows, and for a game folder outside any library.
std::optional<std::filesystem::path> proton_prefix(const std::filesystem::path& game_dir);

// The Proton side of the loader's health for the game folder; empty where
// `proton_prefix` is. Never fails.
std::optional<ProtonStatus> proton_status(const std::filesystem::path& game_dir);

// Fix for Proton in the game folder's prefix; refused where the game does
// not run through Proton.
std::expected<ProtonFix, CommandError> fix_proton(AppHandle& app, const std::filesystem::path& game_dir);

}
