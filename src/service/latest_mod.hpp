#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/service_config.hpp"
#include "errors/command_error.hpp"
#include "json/json.hpp"
#include "json/strict_json.hpp"

namespace hm {

// The release manifest of the co-op mod.
struct LatestMod {
    std::string name;
    std::string version;
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;

    Json to_json() const;
    // The record again from what to_json gave; nothing when it is not that.
    static std::optional<LatestMod> from_json(const Json& json);

    bool operator==(const LatestMod&) const = default;
};

inline constexpr std::string_view mod_manifest_path = "/download/latest.json";
// 200 MiB; the bound itself is allowed.
inline constexpr std::uint64_t max_mod_archive_size = 200ull * 1024 * 1024;

// 1 to 32 bytes, each an ASCII letter, digit, "." or "-".
bool is_valid_version(std::string_view version);

// Exactly 64 ASCII hexadecimal digits, letters in either case.
bool is_sha256_hex(std::string_view digest);

// Reads the five required keys; unknown keys are ignored. Nothing is checked
// beyond the types.
std::expected<LatestMod, json::ReadError> read_latest_mod(const json::Node& document);

// The checks a record read from the service must pass, in order: version,
// digest, size. "bad_download" naming what is wrong.
std::expected<LatestMod, CommandError> check_latest_mod(LatestMod mod);

// The manifest, checked as check_latest_mod does.
std::expected<LatestMod, CommandError> fetch_latest_mod(const ServiceConfig& service);

}
