#pragma once

#include <expected>
#include <filesystem>

#include "commands/system_error.hpp"

namespace hm::platform {

// Copies a file over the target (created or truncated) and flushes the
// target's data to the disk, so a later rename never exposes a half-written
// executable after a crash.
std::expected<void, SystemError> copy_file_durably(const std::filesystem::path& from,
    const std::filesystem::path& to);

// Gives a file the permission to run that a reference executable has, and at
// least its owner's. Nothing to do where files carry no such permission.
std::expected<void, SystemError> make_executable_like(const std::filesystem::path& file,
    const std::filesystem::path& reference);

}
