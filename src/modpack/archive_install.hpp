#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "errors/command_error.hpp"

namespace hm {

class AppHandle;
class CancelSwitch;

// Puts a verified release archive into the game folder all at once or not
// at all: only entries under BepInEx are taken, everything is unpacked into
// a staging folder inside the game folder, and the items are then swapped in
// with renames, each replaced item kept beside it until all are in place.
// Sends "Unpacking …", "Installed …" and, after a roll-back, "Install
// failed; the previous files were put back"; the bytes unpacked go to the
// page as install_mod's "unpack" step. Until the swap begins the switch may
// stop it ("cancelled", the game folder untouched); the swap's start goes to
// the page as the "swap" step, and from then on it completes or rolls back.
// What becomes of the archive once every file is unpacked.
enum class ArchiveAfterUnpacking {
    keep,
    // A download of the installation's own, removed before the unpacked
    // files are flushed to the disk, so that the flush does not write it
    // too.
    remove,
};

std::expected<void, CommandError> install_archive(const std::filesystem::path& game_dir,
    const std::filesystem::path& archive, std::string_view version, AppHandle& app,
    CancelSwitch* cancel = nullptr, ArchiveAfterUnpacking after = ArchiveAfterUnpacking::keep);

// The staging folder's name at the top of the game folder.
inline constexpr std::string_view staging_folder_name = ".hollowmere-staging";

}
