#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "commands/step_progress.hpp"
#include "errors/command_error.hpp"

namespace hm {

// Proves a downloaded file is what the service announced: the size first
// (without reading the file), then the SHA-256 digest, case ignored. The
// hashing is the operation's "verify" step, which the target's switch may
// stop ("cancelled").
std::expected<void, CommandError> verify_download(const std::filesystem::path& file, std::uint64_t expected_size,
    std::string_view expected_sha256, ProgressTarget progress = {});

}
