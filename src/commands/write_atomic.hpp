#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "errors/command_error.hpp"

namespace hm {

// Replaces the target's whole content so that it never holds a partial
// write: the bytes go to target + ".tmp", are flushed to the disk and the
// temporary file is renamed over the target. A failure leaves the target as
// it was and the temporary file behind (the next write reuses it).
std::expected<void, CommandError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same for content given in pieces, written one after the other, so a
// large file with a small change need not be put together in memory. The
// new file gets the access rights of the file `rights_of` (the one it
// replaces), so a private file stays private.
std::expected<void, CommandError> write_atomic(const std::filesystem::path& target,
    std::initializer_list<std::string_view> pieces, const std::filesystem::path& rights_of);

}
