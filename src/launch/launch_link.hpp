#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "errors/command_error.hpp"
#include "json/json.hpp"
#include "service/server_status.hpp"

namespace hm {

// What `play` handed to the system. Serialised as "url" then "into_lobby".
struct LaunchResult {
    std::string url;
    bool into_lobby = false;

    Json to_json() const;
};

// "steam://rungameid/" + app id: starts the game.
std::string plain_launch_link();

// "steam://run/" + app id + "//+connect_lobby " + id + "/": starts the game
// and joins the lobby. The space and the final slash belong to the link.
std::string lobby_launch_link(std::string_view lobby_id);

// Whether already-trimmed text is a Steam lobby id: 1 to 20 ASCII digits
// whose value fits in 64 bits. Leading zeros are allowed and kept.
bool is_lobby_id(std::string_view text);

// The link for the server's current state: the lobby link when the server is
// online and publishes a lobby, the plain link otherwise (also when the
// status could not be fetched). A published lobby that is not a lobby id
// fails with "invalid_input" naming the trimmed text.
std::expected<LaunchResult, CommandError> choose_launch_link(const std::optional<ServerStatus>& status);

}
