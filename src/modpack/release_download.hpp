#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>

#include "commands/context.hpp"
#include "commands/step_progress.hpp"
#include "errors/command_error.hpp"
#include "service/latest_mod.hpp"
#include "service/release_signature.hpp"

namespace hm {

// How old a record the page had read may be for an install to name its
// archive in the same curl run as the record: twice the page's five
// minutes between two readings.
inline constexpr std::chrono::minutes kept_record_max_age { 10 };

// The published release and its archive, downloaded but not yet checked.
struct DownloadedRelease {
    LatestMod release;
    // When the build requires signatures: the release's, already checked
    // against the release keys, the file's name and the version.
    std::optional<ReleaseSignature> signature;
    std::filesystem::path archive;
};

// Reads the release record and downloads the archive it names into the
// folder (created when missing), posting "Downloading " + name, version and
// size once the record is read. The record is always read again here.
// When the page had it read moments before, that copy names the archive,
// and one curl run reads the record, the signature and the archive over one
// connection; if the record read now differs from that copy, the archive is
// thrown away and the one the new record names is downloaded in a second
// run. Failures are those of reading the record, of the signature and of
// the download, with their texts; a stop asked of the target's switch
// fails with "cancelled". Leaves no file behind on failure.
std::expected<DownloadedRelease, CommandError> download_release(Context& ctx, const std::filesystem::path& folder,
    ProgressTarget progress);

}
