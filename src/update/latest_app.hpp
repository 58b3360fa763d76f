#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/service_config.hpp"

namespace hm {

// The companion's published release record.
struct LatestApp {
    std::string version;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> file;
};

// A published record, or nothing for every kind of failure.
std::optional<LatestApp> fetch_latest_app(const ServiceConfig& service);

// Whether the candidate is newer than the current version, numerically.
bool is_newer(std::string_view current, std::string_view candidate);

}
