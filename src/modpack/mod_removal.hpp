#pragma once

#include <expected>
#include <filesystem>

#include "errors/command_error.hpp"

namespace hm {

class AppHandle;

// Removes the co-op mod's two plug-in folders and nothing else. The caller
// holds the busy lock and has checked that the game is not running.
std::expected<void, CommandError> uninstall_mod(AppHandle& app, const std::filesystem::path& game_dir);

}
