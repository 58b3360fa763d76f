#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/service_config.hpp"
#include "errors/command_error.hpp"
#include "json/json.hpp"
#include "json/strict_json.hpp"

namespace hm {

// The co-op server's live status as the service publishes it.
struct ServerStatus {
    bool online = false;
    std::optional<std::uint32_t> players;
    std::optional<std::uint32_t> max_players;
    std::vector<std::string> names;
    std::optional<std::int64_t> day;
    std::optional<std::int64_t> weekday;
    std::optional<std::string> weekday_name;
    std::optional<double> time_of_day;
    std::optional<std::string> game;
    std::optional<std::string> coop;
    std::optional<std::string> lobby;
    std::optional<std::uint64_t> steam_build;

    // All twelve keys, in order; "timeOfDay" null when not finite.
    Json to_json() const;
};

inline constexpr std::string_view status_path = "/api/status";

// Reads a status document: every key optional, unknown keys ignored.
std::expected<ServerStatus, json::ReadError> read_server_status(const json::Node& document);

std::expected<ServerStatus, CommandError> fetch_server_status(const ServiceConfig& service);

}
