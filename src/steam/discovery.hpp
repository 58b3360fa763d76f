#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "errors/command_error.hpp"
#include "steam/steam_sources.hpp"

namespace hm {

// Where Steam is and which folders hold its libraries, in the order the game
// is searched for.
struct SteamLibraries {
    std::filesystem::path steam_root;
    std::vector<std::filesystem::path> libraries;
};

// Where discovery looks. Each source is asked at the moment it is needed,
// so nothing is cached and the volume scan never runs without a root.
struct SteamSources {
    std::function<std::vector<std::filesystem::path>()> root_candidates;
    std::function<std::vector<std::filesystem::path>()> volume_roots;

    // The machine's own sources, from the platform layer.
    static SteamSources system();
};

// The folders below every volume root that commonly hold a library.
inline constexpr std::string_view volume_library_folders[] = {
    "SteamLibrary", "Steam", "Program Files (x86)/Steam", "Games/Steam", "Games/SteamLibrary",
};

// The existing folders among `paths`, in canonical form, each once at its
// first place.
std::vector<std::filesystem::path> normalize_dirs(const std::vector<std::filesystem::path>& paths);

// The library's steamapps folder ("steamapps", then "SteamApps"), if any.
std::optional<std::filesystem::path> find_steamapps(const std::filesystem::path& library);

// The library paths a libraryfolders.vdf text lists, in file order; nothing
// when the text is not a usable library file.
std::vector<std::filesystem::path> library_folders_from_text(std::string_view text);

// The Steam roots and libraries, or "steam_not_found" with the raw root
// candidates when no root exists.
std::expected<SteamLibraries, CommandError> discover_steam();
std::expected<SteamLibraries, CommandError> discover_steam(const SteamSources& sources);

}
