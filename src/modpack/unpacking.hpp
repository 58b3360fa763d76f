#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "commands/cancel_switch.hpp"
#include "commands/step_progress.hpp"
#include "errors/command_error.hpp"
#include "modpack/zip_reader.hpp"
#include "platform/durable_files.hpp"

namespace hm {

// One file to unpack: the archive's entry and where it goes, relative to
// the staging folder.
struct UnpackJob {
    std::filesystem::path destination;
    std::uint64_t index = 0;
    std::uint64_t declared_size = 0;
};

// Unpacks every job's entry into the staging folder, creating folders as
// files need them, and hands each file to `durable` once written. Two
// threads share the work, each reading the archive on its own, so that
// inflating does not wait on one processor. Progress counts the bytes
// written; a stop asked of the switch fails with "cancelled". Of several
// failures, the one of the earliest job is reported, as if the jobs had run
// one after another: "reading " + destination (kind "zip"), "creating " +
// folder or file, "unpacking " + destination, "flushing " + file.
std::expected<void, CommandError> unpack_jobs(ZipArchive& zip, const std::filesystem::path& archive,
    const std::filesystem::path& staging, const std::vector<UnpackJob>& jobs, platform::DurableFiles& durable,
    StepProgress& progress, const CancelSwitch* cancel);

}
