#include "steam/steam_sources.hpp"

#include <optional>
#include <string>

#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"
#include "platform/system_kind.hpp"
#include "platform/volumes.hpp"
#include "steam/kv.hpp"
#include "steam/mount_points.hpp"
#include "steam/registry_text.hpp"
#include "steam/text_file.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

struct RegistrySource {
    platform::RegistryHive hive;
    std::string_view subkey;
    std::string_view value;
};

constexpr RegistrySource steam_registry_values[] = {
    { platform::RegistryHive::current_user, "Software\\Valve\\Steam", "SteamPath" },
    { platform::RegistryHive::local_machine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath" },
    { platform::RegistryHive::local_machine, "SOFTWARE\\Valve\\Steam", "InstallPath" },
};

// Each system uses its own half of what follows; the other half is still
// compiled, so that a change breaking it shows on either build.
[[maybe_unused]] std::vector<fs::path> windows_root_candidates()
{
    std::vector<fs::path> out;
    for (const auto& source : steam_registry_values) {
        auto value = platform::registry_value(source.hive, source.subkey, source.value);
        if (!value)
            continue;
        auto text = registry_value_text(value->data, value->type);
        if (!text)
            continue;
        // Appended even when empty: the list reports what was found.
        out.push_back(platform::path_from_utf8(*text));
    }
    for (const char* name : { "ProgramFiles(x86)", "ProgramFiles" }) {
        if (auto folder = platform::env(name))
            out.push_back(platform::path_from_utf8(*folder) / "Steam");
    }
    out.push_back(platform::path_from_utf8("C:\\Program Files (x86)\\Steam"));
    out.push_back(platform::path_from_utf8("C:\\Program Files\\Steam"));
    return out;
}

// Steam on Linux keeps its registry values in a key-value file; SteamPath
// stands where Windows keeps it under HKEY_CURRENT_USER.
std::optional<fs::path> registry_file_steam_path(const fs::path& home)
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
    return fs::path(value->as_text());
}

std::optional<fs::path> xdg_data_home()
{
    // Only an absolute path counts, as for every XDG variable.
    auto value = platform::env("XDG_DATA_HOME");
    if (value && !value->empty() && (*value)[0] == '/')
        return fs::path(*value);
    return std::nullopt;
}

[[maybe_unused]] std::vector<fs::path> linux_root_candidates()
{
    std::vector<fs::path> out;
    auto home = platform::home_dir();
    if (home) {
        if (auto registry = registry_file_steam_path(*home))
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

[[maybe_unused]] std::vector<fs::path> mounted_volume_roots()
{
    auto table = platform::mount_table();
    if (!table)
        return {};
    std::vector<fs::path> roots;
    for (auto& point : removable_mount_points(*table)) {
        std::error_code ec;
        if (fs::is_directory(point, ec))
            roots.emplace_back(std::move(point));
    }
    return roots;
}

}

std::vector<fs::path> steam_root_candidates()
{
    if constexpr (platform::this_system == platform::SystemKind::windows)
        return windows_root_candidates();
    else
        return linux_root_candidates();
}

std::vector<fs::path> volume_roots()
{
    if constexpr (platform::this_system == platform::SystemKind::windows)
        return platform::drive_roots();
    else
        return mounted_volume_roots();
}

}
