#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "errors/command_error.hpp"

namespace hm {

class AppHandle;

// Moves one plug-in DLL that is not part of the co-op mod into the
// quarantine folder, keeping its subfolders; returns its new place relative
// to the game folder. The caller holds the busy lock and has checked that
// the game is not running.
std::expected<std::string, CommandError> disable_plugin(AppHandle& app, const std::filesystem::path& game_dir,
    std::string_view rel);

// The folder plug-ins are moved to, written as one piece with a forward
// slash on every system.
std::filesystem::path quarantine_dir(const std::filesystem::path& game_dir);

}
