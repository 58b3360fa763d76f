#include "commands/settings.hpp"

#include <fstream>
#include <sstream>

#include "commands/app_config.hpp"
#include "commands/write_atomic.hpp"
#include "json/json.hpp"
#include "json/strict_json.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "text/text.hpp"

namespace hm {

std::optional<std::filesystem::path> settings_path()
{
    auto base = platform::roaming_config_dir();
    if (!base)
        return std::nullopt;
    return *base / std::string(app_config::app_id) / "settings.json";
}

std::optional<Settings> parse_settings(std::string_view text)
{
    auto doc = json::parse(text);
    if (!doc || doc->type != json::Node::Type::Object)
        return std::nullopt;
    Settings settings;
    if (const json::Node* dir = doc->member("game_dir")) {
        if (dir->type == json::Node::Type::String)
            settings.game_dir = platform::path_from_utf8(dir->text);
        else if (dir->type != json::Node::Type::Null)
            return std::nullopt;
    }
    return settings;
}

std::optional<std::string> serialize_settings(const Settings& settings)
{
    Json j = Json::object();
    if (settings.game_dir) {
        std::string dir = settings.game_dir->string();
        if (!text::is_valid_utf8(dir))
            return std::nullopt;
        j["game_dir"] = dir;
    } else {
        j["game_dir"] = nullptr;
    }
    return j.dump(2);
}

std::optional<Settings> load_settings()
{
    auto path = settings_path();
    if (!path)
        return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return parse_settings(content.str());
}

void save_settings(const Settings& settings)
{
    auto path = settings_path();
    if (!path)
        return;
    std::error_code ec;
    // A failure here makes the write below fail too, which is dropped.
    std::filesystem::create_directories(path->parent_path(), ec);
    auto text = serialize_settings(settings);
    if (!text)
        return;
    (void)write_atomic(*path, *text);
}

}
