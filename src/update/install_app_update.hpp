#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "commands/context.hpp"
#include "errors/command_error.hpp"

namespace hm {

// Where the files of one self-update live.
struct AppUpdateFiles {
    std::filesystem::path executable;  // the running executable
    std::filesystem::path part_file;   // the download, in the temporary folder
    std::filesystem::path new_file;    // the verified copy beside the executable
    std::filesystem::path spare_new_file;  // its name while an earlier one cannot be removed
    std::filesystem::path old_file;    // the previous build, kept until the next update

    static AppUpdateFiles for_version(const std::filesystem::path& executable,
        const std::filesystem::path& temp_dir, std::string_view version);
};

// Downloads the published newer build, verifies it, swaps it in for the
// running executable (keeping the previous build beside it) and starts it.
// Returns the version started; the caller ends the application afterwards.
std::expected<std::string, CommandError> install_app_update(Context& ctx);

}
