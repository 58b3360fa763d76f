#pragma once

#include <expected>
#include <filesystem>

#include "errors/command_error.hpp"
#include "platform/file_lock.hpp"

namespace hm {

// What a running copy of the app changes and another copy must keep out of.
enum class Guarded { GameFolder, Executable };

// The busy lock's counterpart between copies of the app: a lock file in the
// companion's temporary folder named after the guarded path's canonical
// form, locked until the returned value is destroyed or the process ends,
// however it ends. "busy" when another copy, or another operation of this
// one, holds it.
std::expected<platform::FileLock, CommandError> lock_out_other_copies(Guarded what, const std::filesystem::path& path);

}
