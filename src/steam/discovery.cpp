#include "steam/discovery.hpp"

#include <string>

#include "platform/fs.hpp"
#include "steam/kv.hpp"
#include "steam/steam_sources.hpp"
#include "steam/text_file.hpp"
#include "text/text.hpp"

namespace hm {

SteamSources SteamSources::system()
{
    return SteamSources {
        .root_candidates = [] { return hm::steam_root_candidates(); },
        .volume_roots = [] { return hm::volume_roots(); },
    };
}

std::vector<std::filesystem::path> normalize_dirs(const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::filesystem::path> kept;
    for (const auto& path : paths) {
        auto canonical = platform::canonical_path(path);
        if (!canonical)
            continue;
        std::error_code ec;
        if (!std::filesystem::is_directory(*canonical, ec))
            continue;
        bool seen = false;
        for (const auto& earlier : kept) {
            if (platform::canonical_paths_equal(earlier, *canonical)) {
                seen = true;
                break;
            }
        }
        if (!seen)
            kept.push_back(std::move(*canonical));
    }
    return kept;
}

std::optional<std::filesystem::path> find_steamapps(const std::filesystem::path& library)
{
    for (const char* name : { "steamapps", "SteamApps" }) {
        auto candidate = library / name;
        std::error_code ec;
        if (std::filesystem::is_directory(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

namespace {

bool all_ascii_digits(std::string_view key)
{
    for (char c : key) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

void append_library_file(const std::filesystem::path& file, std::vector<std::filesystem::path>& out)
{
    auto text = read_utf8_file(file);
    if (!text)
        return;
    for (auto& library : library_folders_from_text(*text))
        out.push_back(std::move(library));
}

}

std::vector<std::filesystem::path> library_folders_from_text(std::string_view text)
{
    std::vector<std::filesystem::path> out;
    auto tree = parse_kv(text);
    if (!tree)
        return out;
    const KvValue* folders = tree->get("libraryfolders");
    if (!folders || !folders->is_block())
        return out;
    for (const auto& entry : folders->entries()) {
        // Numbered entries are libraries; other keys (contentstatsid, ...) are not.
        if (!all_ascii_digits(entry.key))
            continue;
        const KvValue* value = &entry.value;
        if (value->is_block()) {
            value = value->get("path");
            if (!value || !value->is_text())
                continue;
        }
        std::string_view library = text::trim_unicode(value->as_text());
        if (library.empty())
            continue;
        out.emplace_back(std::string(library));
    }
    return out;
}

std::expected<SteamLibraries, CommandError> discover_steam() { return discover_steam(SteamSources::system()); }

std::expected<SteamLibraries, CommandError> discover_steam(const SteamSources& sources)
{
    const auto candidates = sources.root_candidates();
    auto roots = normalize_dirs(candidates);
    if (roots.empty()) {
        std::vector<std::string> tried;
        tried.reserve(candidates.size());
        for (const auto& candidate : candidates)
            tried.push_back(candidate.string());
        return std::unexpected(CommandError::steam_not_found(std::move(tried)));
    }

    std::vector<std::filesystem::path> library_candidates;
    for (const auto& root : roots) {
        // Steam's own folder is always a library.
        library_candidates.push_back(root);
        if (auto steamapps = find_steamapps(root))
            append_library_file(*steamapps / "libraryfolders.vdf", library_candidates);
        append_library_file(root / "config" / "libraryfolders.vdf", library_candidates);
    }
    for (const auto& volume : sources.volume_roots()) {
        for (std::string_view folder : volume_library_folders)
            library_candidates.push_back(volume / std::filesystem::path(folder).make_preferred());
    }

    return SteamLibraries { .steam_root = roots.front(), .libraries = normalize_dirs(library_candidates) };
}

}
