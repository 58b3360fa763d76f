#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "commands/context.hpp"
#include "errors/command_error.hpp"

namespace hm {

// Downloads the published release, proves it is the announced file and
// installs it. The caller holds the busy lock and has checked that the game
// is not running. Returns the version now installed.
std::expected<std::string, CommandError> install_mod(Context& ctx, const std::filesystem::path& game_dir);

// Where release archives are downloaded: a folder of the per-user temporary
// folder, never the shared one.
std::expected<std::filesystem::path, CommandError> mod_download_folder();

}
