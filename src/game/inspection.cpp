#include "game/inspection.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "game/game_location.hpp"
#include "game/proton_prefix.hpp"
#include "platform/folder_tree.hpp"
#include "platform/path_text.hpp"
#include "platform/processes.hpp"
#include "service/latest_mod.hpp"
#include "text/text.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> mod_folders = { "Cryptlink", "HollowmereFixes" };
constexpr std::array<std::string_view, 2> mod_loose_files = { "Cryptlink.dll", "HollowmereFixes.dll" };
constexpr std::array<std::string_view, 2> known_broken_plugins = { "GK2WidescreenUnlock.dll", "test_plugin.dll" };
constexpr int deepest_scanned_level = 4;

bool is_file(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The whole content of a small text file, or nothing when it cannot be read.
std::optional<std::string> read_text_file(const fs::path& path)
{
    // Only regular files: a folder cannot be read, and a pipe or device of
    // that name could block the caller forever.
    if (!is_file(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return content;
}

std::optional<bool> doorstop_setting(std::string_view value)
{
    std::string lowered = text::ascii_lower(text::trim_unicode(value));
    if (lowered == "1" || lowered == "true")
        return true;
    if (lowered == "0" || lowered == "false")
        return false;
    return std::nullopt;
}

// The "enabled" setting of the proxy's configuration: the first such line
// outside any section or in [General] decides.
std::optional<bool> read_doorstop_enabled(const fs::path& game_dir)
{
    auto content = read_text_file(game_dir / "doorstop_config.ini");
    if (!content || !text::is_valid_utf8(*content))
        return std::nullopt;
    std::string section;
    std::string_view rest = *content;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);

        line = text::trim_unicode(line);
        if (line.starts_with('#') || line.starts_with(';'))
            continue;
        if (line.size() >= 2 && line.starts_with('[') && line.ends_with(']')) {
            section = text::ascii_lower(text::trim_unicode(line.substr(1, line.size() - 2)));
            continue;
        }
        if (!section.empty() && section != "general")
            continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (!text::iequals_ascii(text::trim_unicode(line.substr(0, equals)), "enabled"))
            continue;
        return doorstop_setting(line.substr(equals + 1));
    }
    return std::nullopt;
}

bool is_known_broken(std::string_view file_name)
{
    return std::ranges::any_of(known_broken_plugins,
        [&](std::string_view broken) { return text::iequals_ascii(file_name, broken); });
}

bool is_mod_folder(std::string_view name)
{
    return std::ranges::any_of(mod_folders, [&](std::string_view folder) { return text::iequals_ascii(name, folder); });
}

bool is_mod_loose_file(std::string_view name)
{
    return std::ranges::any_of(mod_loose_files, [&](std::string_view file) { return text::iequals_ascii(name, file); });
}

void scan_plugins(const fs::path& root, std::vector<ExtraPlugin>& found)
{
    using platform::Descend;
    using platform::EntryKind;
    platform::walk_folder_tree(root, [&](const platform::WalkedEntry& entry) {
        std::string name = platform::native_utf8(entry.name);
        if (entry.depth == 0) {
            // Only top-level entries can be mod items; below the mod's own
            // folders everything is one, so those folders are not listed.
            if (is_mod_loose_file(name) || (entry.kind == EntryKind::folder && is_mod_folder(name)))
                return Descend::no;
        }
        switch (entry.kind) {
        case EntryKind::link:
            return Descend::no;
        case EntryKind::folder:
            return entry.depth < deepest_scanned_level ? Descend::yes : Descend::no;
        case EntryKind::file:
            break;
        }
        // The ending is plain ASCII, so it can be tested before invalid
        // sequences are replaced.
        if (is_plugin_dll(name)) {
            name = text::utf8_lossy(name);
            std::string rel = text::utf8_lossy(platform::native_utf8(entry.relative));
            std::ranges::replace(rel, '\\', '/');
            const bool broken = is_known_broken(name);
            found.push_back(ExtraPlugin { .file = std::move(name), .rel = std::move(rel), .broken = broken });
        }
        return Descend::no;
    });
}

}

Json BepInExStatus::to_json() const
{
    Json j = Json::object();
    j["ok"] = ok;
    j["winhttp"] = winhttp;
    j["core"] = core;
    j["doorstop_enabled"] = doorstop_enabled ? Json(*doorstop_enabled) : Json(nullptr);
    j["proton"] = proton ? proton->to_json() : Json(nullptr);
    return j;
}

Json InstalledMod::to_json() const
{
    Json j = Json::object();
    j["present"] = present;
    j["version"] = version ? Json(*version) : Json(nullptr);
    j["fixes_present"] = fixes_present;
    return j;
}

Json ExtraPlugin::to_json() const
{
    Json j = Json::object();
    // The list can be long, and the ordered object is a vector whose every
    // growth copies the keys: room for all three first.
    j.get_ref<Json::object_t&>().reserve(3);
    j["file"] = file;
    j["rel"] = rel;
    j["broken"] = broken;
    return j;
}

fs::path plugins_dir(const fs::path& game_dir) { return game_dir / "BepInEx" / "plugins"; }

BepInExStatus bepinex_status(const fs::path& game_dir)
{
    BepInExStatus status;
    status.winhttp = is_file(game_dir / "winhttp.dll");
    status.core = is_file(game_dir / "BepInEx" / "core" / "BepInEx.dll");
    status.doorstop_enabled = read_doorstop_enabled(game_dir);
    status.proton = proton_status(game_dir);
    // Under Proton the proxy only loads when Wine is told to prefer it.
    status.ok = status.winhttp && status.core && status.doorstop_enabled.value_or(true)
        && (!status.proton || status.proton->override_in_effect());
    return status;
}

std::expected<void, CommandError> require_bepinex(const fs::path& game_dir)
{
    BepInExStatus status = bepinex_status(game_dir);
    if (status.ok)
        return {};
    if (!status.winhttp)
        return std::unexpected(CommandError::bepinex_missing("winhttp.dll is missing"));
    if (!status.core)
        return std::unexpected(CommandError::bepinex_missing("BepInEx/core/BepInEx.dll is missing"));
    if (status.doorstop_enabled == false)
        return std::unexpected(CommandError::bepinex_missing("doorstop_config.ini has enabled = false"));
    if (status.proton && status.proton->winhttp_override == WinhttpOverride::Unclear)
        return std::unexpected(CommandError::proton_override(
            "the game's Steam launch options have the shell run a command to set its environment, so whether Wine "
            "loads the game's winhttp.dll cannot be read with certainty; use Fix for Proton in the companion, or set "
            "the launch options to "
            + std::string(proton_launch_options)));
    return std::unexpected(CommandError::proton_override(
        "Wine loads its own winhttp.dll; use Fix for Proton in the companion, or set the game's Steam launch options "
        "to "
        + std::string(proton_launch_options)));
}

InstalledMod installed_mod(const fs::path& game_dir)
{
    InstalledMod mod;
    fs::path mod_folder = plugins_dir(game_dir) / "Cryptlink";
    mod.present = is_file(mod_folder / "Cryptlink.dll");
    if (mod.present) {
        if (auto content = read_text_file(mod_folder / "hollowmere-version.txt")) {
            std::string_view version = text::trim_unicode(*content);
            if (is_valid_version(version))
                mod.version = std::string(version);
        }
    }
    mod.fixes_present = is_file(plugins_dir(game_dir) / "HollowmereFixes" / "HollowmereFixes.dll");
    return mod;
}

bool is_game_running() { return platform::process_with_argument_running(game_executable_name); }

bool is_plugin_dll(std::string_view file_name)
{
    constexpr std::string_view ending = ".dll";
    return file_name.size() > ending.size() && text::ends_with_ascii_ci(file_name, ending);
}

bool is_mod_item(const fs::path& relative_path)
{
    auto component = relative_path.begin();
    if (component == relative_path.end())
        return false;
    const std::string first = component->string();
    return std::next(component) == relative_path.end() ? is_mod_loose_file(first) : is_mod_folder(first);
}

std::vector<ExtraPlugin> scan_extra_plugins(const fs::path& game_dir)
{
    std::vector<ExtraPlugin> found;
    scan_plugins(plugins_dir(game_dir), found);
    // Each key is lowered once, not at every comparison.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        keys.emplace_back(text::ascii_lower(found[i].rel), i);
    std::ranges::stable_sort(keys, [&](const auto& a, const auto& b) {
        if (found[a.second].broken != found[b.second].broken)
            return found[a.second].broken;
        return a.first < b.first;
    });
    std::vector<ExtraPlugin> sorted;
    sorted.reserve(found.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(found[key.second]));
    return sorted;
}

}
