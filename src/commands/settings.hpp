#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hm {

// The one thing remembered between runs: the game folder picked by hand.
struct Settings {
    std::optional<std::filesystem::path> game_dir;
};

// "settings.json" in the application's folder of the per-user roaming
// configuration folder; empty when that folder cannot be determined.
std::optional<std::filesystem::path> settings_path();

// Empty when there is no file or it cannot be read or parsed. Never fails.
std::optional<Settings> load_settings();

// Writes the settings; every failure is dropped (the choice is then simply
// not remembered).
void save_settings(const Settings& settings);

// The file's text and its reading, exposed for tests.
std::optional<std::string> serialize_settings(const Settings& settings);
std::optional<Settings> parse_settings(std::string_view text);

}
