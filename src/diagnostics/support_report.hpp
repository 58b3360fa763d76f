#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/companion_log.hpp"
#include "commands/service_config.hpp"
#include "diagnostics/game_facts.hpp"
#include "errors/command_error.hpp"
#include "service/latest_mod.hpp"
#include "service/server_status.hpp"

namespace hm {

// Everything a player's report for the HOLLOWMERE Discord says.
struct SupportFacts {
    std::string companion_version;
    std::string system;
    // The game folder's facts, or why there are none (no folder chosen, or
    // one that is not a game folder).
    std::expected<GameFacts, std::string> game;
    std::expected<ServerStatus, CommandError> server;
    std::expected<LatestMod, CommandError> latest;
    // The last lines of the companion's own log, oldest first.
    std::vector<std::string> companion_log;
    // Whether the build requires the maker's signature on every download.
    bool releases_signed = false;
};

// How much of the companion's log a report carries.
inline constexpr std::size_t support_report_log_lines = 20;

// Reads the folder (never fails) and asks the service for the server's
// status and the mod's release at the same time.
// The companion's log adds its last lines.
SupportFacts gather_support_facts(const std::optional<std::string>& game_dir_argument, const ServiceConfig& service,
    const CompanionLog& log);

// The report as plain text, lines ending in "\n", for pasting into a chat.
std::string support_report_text(const SupportFacts& facts);

// What names the player in a path: their home folder and user name.
struct PersonalNames {
    std::string home;
    std::vector<std::string> user_names;
};

// The running user's home folder and names, read now.
PersonalNames this_users_names();

// The text with the home folder written as "~" (also as Wine shows a Linux
// home, Z:\home\name, and as a file:// address writes it), the user's
// name as "<user>" where a path component names a user (/home/<name>,
// C:\Users\<name>, its 8.3 short form or its percent-encoded form among
// them) and e-mail addresses as "<e-mail>". Letter case is ignored, as
// Windows and Wine paths ignore it.
std::string hide_personal_names(std::string_view text, const PersonalNames& names);

}
