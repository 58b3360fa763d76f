#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/command_error.hpp"
#include "json/json.hpp"
#include "proton/proton.hpp"

namespace hm {

// Read-only looks at a game folder. None of them fails: what cannot be read
// counts as absent.

struct BepInExStatus {
    bool ok = false;
    bool winhttp = false;
    bool core = false;
    std::optional<bool> doorstop_enabled;
    // Empty where the game does not run through Proton.
    std::optional<ProtonStatus> proton;
    Json to_json() const;
};

struct InstalledMod {
    bool present = false;
    std::optional<std::string> version;
    bool fixes_present = false;
    Json to_json() const;
};

struct ExtraPlugin {
    std::string file;
    std::string rel;
    bool broken = false;
    Json to_json() const;
};

std::filesystem::path plugins_dir(const std::filesystem::path& game_dir);
BepInExStatus bepinex_status(const std::filesystem::path& game_dir);
std::expected<void, CommandError> require_bepinex(const std::filesystem::path& game_dir);
InstalledMod installed_mod(const std::filesystem::path& game_dir);
bool is_game_running();
bool is_plugin_dll(std::string_view file_name);
bool is_mod_item(const std::filesystem::path& relative_path);
std::vector<ExtraPlugin> scan_extra_plugins(const std::filesystem::path& game_dir);

}
