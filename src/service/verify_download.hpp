#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "commands/cancel_switch.hpp"
#include "commands/step_progress.hpp"
#include "errors/command_error.hpp"

namespace hm {

// Reads a downloaded file from start to end in pieces of 64 KiB, refusing a
// link at its path. Failures are "io": "opening " or "reading " + path, and
// "cancelled" when the switch, if any, was asked to stop.
std::expected<void, CommandError> read_download(const std::filesystem::path& file,
    const std::function<void(std::span<const std::byte>)>& take, const CancelSwitch* cancel = nullptr);

// A small downloaded file's whole content (a record, a signature), read as
// read_download does.
std::expected<std::string, CommandError> read_download_text(const std::filesystem::path& file);

// Proves a downloaded file is what the service announced: the size first
// (without reading the file), then the SHA-256 digest, case ignored. The
// hashing is the operation's "verify" step, which the target's switch may
// stop ("cancelled").
std::expected<void, CommandError> verify_download(const std::filesystem::path& file, std::uint64_t expected_size,
    std::string_view expected_sha256, ProgressTarget progress = {});

}
