#include "platform/steam_sources.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/paths.hpp"
#include "steam/kv.hpp"
#include "steam/mount_points.hpp"
#include "steam/text_file.hpp"

namespace hm::platform {

namespace {

// Steam on Linux keeps its registry values in a key-value file; SteamPath
// stands where Windows keeps it under HKEY_CURRENT_USER.
std::optional<std::filesystem::path> registry_steam_path(const std::filesystem::path& home)
{
    auto text = read_utf8_file(home / ".steam" / "registry.vdf");
    if (!text)
        return std::nullopt;
    auto tree = parse_kv(*text);
    if (!tree)
        return std::nullopt;
    const KvValue* value = &*tree;
    for (const char* key : { "Registry", "HKCU", "Software", "Valve", "Steam", "SteamPath" }) {
        value = value->get(key);
        if (!value)
            return std::nullopt;
    }
    if (!value->is_text())
        return std::nullopt;
    return std::filesystem::path(value->as_text());
}

std::optional<std::filesystem::path> xdg_data_home()
{
    // Only an absolute path counts, as for every XDG variable.
    auto value = env("XDG_DATA_HOME");
    if (value && !value->empty() && (*value)[0] == '/')
        return std::filesystem::path(*value);
    return std::nullopt;
}

}

std::vector<std::filesystem::path> steam_root_candidates()
{
    std::vector<std::filesystem::path> out;
    auto home = home_dir();
    if (home) {
        if (auto registry = registry_steam_path(*home))
            out.push_back(std::move(*registry));
        out.push_back(*home / ".steam" / "steam");
        out.push_back(*home / ".steam" / "root");
    }
    if (auto data = xdg_data_home())
        out.push_back(*data / "Steam");
    else if (home)
        out.push_back(*home / ".local" / "share" / "Steam");
    if (home) {
        out.push_back(*home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam");
        out.push_back(*home / "snap" / "steam" / "common" / ".local" / "share" / "Steam");
    }
    return out;
}

std::vector<std::filesystem::path> volume_roots()
{
    std::ifstream in("/proc/self/mounts", std::ios::binary);
    if (!in)
        return {};
    std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::filesystem::path> roots;
    for (auto& point : removable_mount_points(table)) {
        std::error_code ec;
        if (std::filesystem::is_directory(point, ec))
            roots.emplace_back(std::move(point));
    }
    return roots;
}

}
