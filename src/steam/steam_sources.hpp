#pragma once

#include <filesystem>
#include <vector>

namespace hm {

// Where Steam may be installed, in order of preference, duplicates kept and
// unchecked; sources that cannot be read are left out. Read afresh on every
// call.
//   Windows: the registry values HKCU SteamPath and HKLM (WOW6432Node and
//   native) InstallPath, then %ProgramFiles(x86)%\Steam, %ProgramFiles%\Steam,
//   C:\Program Files (x86)\Steam and C:\Program Files\Steam.
//   Linux: SteamPath from ~/.steam/registry.vdf, then ~/.steam/steam,
//   ~/.steam/root, $XDG_DATA_HOME/Steam, the Flatpak and the Snap folders.
std::vector<std::filesystem::path> steam_root_candidates();

// The roots of the volumes scanned for commonly named library folders, in
// scan order, only those that are present and ready. Read afresh on every
// call.
//   Windows: the drive roots C:\ to Z:.
//   Linux: the mount points under /mnt, /media and /run/media, sorted.
std::vector<std::filesystem::path> volume_roots();

}
