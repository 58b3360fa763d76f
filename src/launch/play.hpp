#pragma once

#include <expected>
#include <filesystem>

#include "commands/context.hpp"
#include "errors/command_error.hpp"
#include "launch/launch_link.hpp"

namespace hm {

// Checks that a validated game folder is ready for co-op play and hands
// Steam the launch link. Runs with the busy lock held and the running check
// already made.
std::expected<LaunchResult, CommandError> play(Context& ctx, const std::filesystem::path& game_dir);

// Whether the installed mod matches the published version: white space around
// either is ignored, otherwise the texts must be equal byte for byte.
std::expected<void, CommandError> check_mod_version(const std::optional<std::string>& installed,
    const std::string& published);

}
