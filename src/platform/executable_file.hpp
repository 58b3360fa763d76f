#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "errors/system_error.hpp"

namespace hm::platform {

// Copies a file over the target (created or truncated) and flushes the
// target's data to the disk, so a later rename never exposes a half-written
// executable after a crash. A link at either path is refused, not followed.
std::expected<void, SystemError> copy_file_durably(const std::filesystem::path& from,
    const std::filesystem::path& to);

// Gives a file the permission to run that a reference executable has, and at
// least its owner's. Nothing to do where files carry no such permission.
std::expected<void, SystemError> make_executable_like(const std::filesystem::path& file,
    const std::filesystem::path& reference);

// Whether the running user may add files to the folder of an installed
// executable and rename or remove each of the named entries in it that
// exist. A folder they may not change holds a copy that was installed for
// all users and is updated the way it was installed; in a folder where
// anyone may add files but only owners may move them (sticky, like /tmp),
// another user's executable cannot be replaced either. Windows builds are
// installed per user, so there the copy into the folder is what finds out.
std::expected<void, SystemError> check_user_can_replace_in(const std::filesystem::path& folder,
    const std::vector<std::filesystem::path>& entries);

}
