#include "launch/launch_link.hpp"

#include <limits>

#include "game/game_location.hpp"
#include "text/text.hpp"

namespace hm {

Json LaunchResult::to_json() const
{
    Json j = Json::object();
    j["url"] = url;
    j["into_lobby"] = into_lobby;
    return j;
}

std::string plain_launch_link() { return "steam://rungameid/" + std::to_string(GAME_APP_ID); }

std::string lobby_launch_link(std::string_view lobby_id)
{
    return "steam://run/" + std::to_string(GAME_APP_ID) + "//+connect_lobby " + std::string(lobby_id) + "/";
}

bool is_lobby_id(std::string_view text)
{
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // Digits only, so the only way left to fail is a value above 64 bits.
    return text::parse_unsigned_decimal(text, std::numeric_limits<std::uint64_t>::max()).has_value();
}

std::expected<LaunchResult, CommandError> choose_launch_link(const std::optional<ServerStatus>& status)
{
    const LaunchResult plain { plain_launch_link(), false };
    if (!status || !status->online || !status->lobby)
        return plain;
    std::string_view lobby = text::trim_unicode(*status->lobby);
    if (lobby.empty())
        return plain;
    if (!is_lobby_id(lobby))
        return std::unexpected(CommandError::invalid_input("not a Steam lobby id: " + std::string(lobby)));
    return LaunchResult { lobby_launch_link(lobby), true };
}

}
