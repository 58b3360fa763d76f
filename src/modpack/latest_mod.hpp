#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "commands/command_error.hpp"
#include "commands/json.hpp"
#include "commands/service_config.hpp"

namespace hm {

// The release manifest of the co-op mod.
struct LatestMod {
    std::string name;
    std::string version;
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;

    Json to_json() const;
};

// 1 to 32 bytes, each an ASCII letter, digit, "." or "-".
bool is_valid_version(std::string_view version);

std::expected<LatestMod, CommandError> fetch_latest_mod(const ServiceConfig& service);

}
