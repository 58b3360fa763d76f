#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "errors/command_error.hpp"
#include "errors/system_error.hpp"

namespace hm {

// The rules for places inside a game folder that the mod's installation and
// the plug-in quarantine share: which names may be written there, how items
// are removed and backed up, and the advice added to a refused write.

// A text that names a place below some folder, as a relative path, or
// nothing when it could leave the folder: NUL or colon anywhere (no drive
// letter, no alternate stream), a leading slash or backslash, a ".."
// component, or no component at all. Backslashes count as separators;
// empty and "." components are dropped.
std::optional<std::filesystem::path> safe_relative_path(std::string_view text);

// Whether Windows keeps a file or folder name exactly as written. It drops
// a dot or space at the end, reads CON, PRN, AUX, NUL, COM0-9 and LPT0-9
// (also with an extension) as devices, and refuses < > : " / \ | ? * and
// control characters. Archives are meant for a Windows game folder, so the
// rule holds on every platform.
bool windows_keeps_name(std::string_view component);

// Whether Windows could take the name for the short (8.3) name it gives an
// entry whose long name does not fit that form: a stem of at most eight
// characters ending in "~" and digits, an extension of at most three
// (CRYPTL~1 for Cryptlink). Through such a name an archive would reach a
// file or folder it does not name; the rule holds on every platform.
bool looks_like_short_name(std::string_view component);

// Removes a file, a link (never its target) or a folder with everything in
// it, links inside never followed. Nothing there is success.
std::expected<void, SystemError> remove_path(const std::filesystem::path& path);

// Where an item waits while its replacement is swapped in: beside it, its
// name followed by ".hollowmere-old".
std::filesystem::path backup_path(const std::filesystem::path& path);

// Adds advice to a permission failure: most often the game or another tool
// holds a file open, or the folder needs an administrator.
CommandError add_write_access_hint(CommandError error, const std::filesystem::path& game_dir);

}
