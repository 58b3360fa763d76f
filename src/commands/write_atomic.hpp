#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "errors/command_error.hpp"

namespace hm {

// Replaces the target's whole content so that it never holds a partial
// write: the bytes go to target + ".tmp", are flushed to the disk and the
// temporary file is renamed over the target. A failure leaves the target as
// it was and the temporary file behind (the next write reuses it).
std::expected<void, CommandError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

}
