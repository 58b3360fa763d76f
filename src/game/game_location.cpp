#include "game/game_location.hpp"

#include <string>

#include "platform/path_text.hpp"
#include "text/text.hpp"

namespace hm {

namespace {

std::string_view source_name(GameSource source)
{
    switch (source) {
    case GameSource::AppManifest: return "app_manifest";
    case GameSource::CommonFolder: return "common_folder";
    case GameSource::Manual: return "manual";
    }
    return "manual";
}

Json optional_path(const std::optional<std::filesystem::path>& path)
{
    return path ? Json(path->string()) : Json(nullptr);
}

}

Json GameLocation::to_json() const
{
    Json j = Json::object();
    j["game_dir"] = game_dir.string();
    j["exe_path"] = exe_path.string();
    j["library_path"] = optional_path(library_path);
    j["steam_root"] = optional_path(steam_root);
    j["build_id"] = build_id ? Json(*build_id) : Json(nullptr);
    j["fully_installed"] = fully_installed;
    j["source"] = std::string(source_name(source));
    return j;
}

std::expected<std::filesystem::path, CommandError> validate_game_dir(const std::filesystem::path& folder)
{
    // Existence tests follow symbolic links.
    std::error_code ec;
    auto invalid = [&](std::string reason) {
        return std::unexpected(CommandError::invalid_game_dir(folder.string(), std::move(reason)));
    };
    if (!std::filesystem::is_directory(folder, ec))
        return invalid("folder does not exist");
    auto exe = folder / std::string(game_executable_name);
    if (!std::filesystem::is_regular_file(exe, ec))
        return invalid(std::string(game_executable_name) + " not found");
    if (!std::filesystem::is_directory(folder / std::string(game_data_folder_name), ec))
        return invalid(std::string(game_data_folder_name) + " folder not found");
    return exe;
}

std::expected<std::filesystem::path, CommandError> resolve_game_dir(std::string_view game_dir_argument)
{
    std::string_view trimmed = text::trim_unicode(game_dir_argument);
    if (trimmed.empty())
        return std::unexpected(CommandError::invalid_input("game folder is empty"));
    std::filesystem::path folder = platform::path_from_utf8(trimmed);
    if (auto valid = validate_game_dir(folder); !valid)
        return std::unexpected(valid.error());
    return folder;
}

}
