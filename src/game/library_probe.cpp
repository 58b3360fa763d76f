#include <vector>
#include <string>

#include "game/game_location.hpp"
#include "steam/discovery.hpp"
#include "steam/kv.hpp"
#include "steam/text_file.hpp"
#include "text/text.hpp"

namespace hm {

namespace {

// What a usable app manifest says about the installation.
struct Manifest {
    std::string installdir;
    bool fully_installed = false;
    std::optional<std::string> build_id;
};

// A folder name below steamapps/common, never a way out of it. A drive
// prefix such as "C:" would make the join drop common/ on Windows.
bool is_plain_folder_name(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos
        || name.find('\\') != std::string_view::npos)
        return false;
    const std::filesystem::path path { std::string(name) };
    return !path.has_root_path() && path == path.filename();
}

// Steam sets the bit of value 4 once every file of the app is in place.
constexpr std::uint64_t state_fully_installed = 4;

std::optional<Manifest> read_manifest(const std::filesystem::path& steamapps)
{
    auto text = read_utf8_file(steamapps / ("appmanifest_" + std::to_string(GAME_APP_ID) + ".acf"));
    if (!text)
        return std::nullopt;
    auto tree = parse_kv(*text);
    if (!tree)
        return std::nullopt;
    const KvValue* app = tree->get("AppState");
    if (!app || !app->is_block())
        return std::nullopt;
    const KvValue* installdir = app->get("installdir");
    if (!installdir || !installdir->is_text() || !is_plain_folder_name(installdir->as_text()))
        return std::nullopt;

    Manifest manifest;
    manifest.installdir = installdir->as_text();
    if (const KvValue* flags = app->get("StateFlags"); flags && flags->is_text()) {
        if (auto value = text::parse_unsigned_decimal(flags->as_text(), 0xFFFFFFFFu))
            manifest.fully_installed = (*value & state_fully_installed) != 0;
    }
    if (const KvValue* build = app->get("buildid"); build && build->is_text())
        manifest.build_id = build->as_text();
    return manifest;
}

}

std::optional<GameLocation> probe_library(const std::filesystem::path& library)
{
    auto steamapps = find_steamapps(library);
    if (!steamapps)
        return std::nullopt;
    const auto common = *steamapps / "common";
    const auto manifest = read_manifest(*steamapps);

    struct Candidate {
        std::filesystem::path folder;
        GameSource source;
    };
    std::vector<Candidate> candidates;
    if (manifest)
        candidates.push_back({ common / manifest->installdir, GameSource::AppManifest });
    candidates.push_back({ common / std::string(game_default_folder_name), GameSource::CommonFolder });

    for (auto& candidate : candidates) {
        auto exe = validate_game_dir(candidate.folder);
        if (!exe)
            continue;
        GameLocation location;
        location.game_dir = std::move(candidate.folder);
        location.exe_path = std::move(*exe);
        location.library_path = library;
        location.source = candidate.source;
        // The manifest describes the app, whichever of its folders is present.
        if (manifest) {
            location.build_id = manifest->build_id;
            location.fully_installed = manifest->fully_installed;
        }
        return location;
    }
    return std::nullopt;
}

}
