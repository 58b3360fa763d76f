#include "game/game_location.hpp"
#include "platform/fs.hpp"

namespace hm {

namespace {

// "dir/" and "dir/." name the same folder as "dir", but their lexical
// parent is "dir" itself; ancestors are taken from the form without "."
// components and trailing separators. ".." stays: through a link it need
// not lead where the text suggests.
std::filesystem::path without_dot_components(const std::filesystem::path& path)
{
    std::filesystem::path out = path.root_path();
    for (const auto& component : path.relative_path()) {
        if (!component.empty() && component != ".")
            out /= component;
    }
    return out;
}

// The library in the layout library/steamapps/common/<game folder>: the
// third ancestor, if the path has that many.
std::optional<std::filesystem::path> library_above(const std::filesystem::path& game_dir)
{
    std::filesystem::path current = without_dot_components(game_dir);
    for (int level = 0; level < 3; ++level) {
        std::filesystem::path parent = current.parent_path();
        if (parent.empty() || parent == current)
            return std::nullopt;
        current = std::move(parent);
    }
    return current;
}

// Whether a location's game folder is the folder with the canonical path.
bool is_folder(const GameLocation& location, const std::filesystem::path& canonical_folder)
{
    auto canonical = platform::canonical_path(location.game_dir);
    return canonical && platform::canonical_paths_equal(*canonical, canonical_folder);
}

// The game of the library above the folder, if that library's game is the
// folder itself.
std::optional<GameLocation> library_game_at(const std::filesystem::path& spelled_folder,
    const std::filesystem::path& canonical_folder)
{
    auto library = library_above(spelled_folder);
    if (!library)
        return std::nullopt;
    auto found = probe_library(*library);
    if (!found || !is_folder(*found, canonical_folder))
        return std::nullopt;
    return found;
}

GameLocation manual_location(const std::filesystem::path& folder, std::filesystem::path exe)
{
    GameLocation location;
    location.game_dir = folder;
    location.exe_path = std::move(exe);
    location.source = GameSource::Manual;
    return location;
}

}

std::expected<GameLocation, CommandError> locate_from_folder(const std::filesystem::path& path)
{
    std::filesystem::path folder = path;
    std::error_code ec;
    // The game's executable stands for its folder.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec) && path.has_parent_path())
        folder = path.parent_path();

    auto validated = validate_game_dir(folder);
    if (validated) {
        // Resolved once: links and ".." in the spelling can hide the
        // library the folder really lies in.
        if (auto canonical = platform::canonical_path(folder)) {
            if (auto found = library_game_at(folder, *canonical))
                return *found;
            if (auto found = library_game_at(*canonical, *canonical)) {
                // The library is the real one; the folder keeps the
                // spelling the player chose.
                found->game_dir = folder;
                found->exe_path = std::move(*validated);
                return *found;
            }
        }
        return manual_location(folder, std::move(*validated));
    }

    // Not a game folder: perhaps a library, or a steamapps/common folder.
    if (auto found = probe_library(folder))
        return *found;
    auto inside = folder / std::string(game_default_folder_name);
    if (validate_game_dir(inside))
        return locate_from_folder(inside);
    return std::unexpected(validated.error());
}

}
