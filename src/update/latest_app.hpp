#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/service_config.hpp"
#include "json/json.hpp"
#include "json/strict_json.hpp"

namespace hm {

// The companion's published release record.
struct LatestApp {
    std::string version;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> file;
};

// Reads the record's keys by type only: "version", "size" and "sha256"
// required, "file" a string, null or absent; unknown keys ignored.
std::expected<LatestApp, json::ReadError> read_latest_app(const json::Node& document);

// The largest companion download offered: far above any build, and a size
// a download can reach (curl refuses sizes of 2^63 and more).
inline constexpr std::uint64_t max_app_download_size = 512ull * 1024 * 1024;

// Whether a record that reads may be offered: a valid version, a 64-digit
// hexadecimal digest and a size above zero, at most max_app_download_size.
bool is_published(const LatestApp& record);

// A published record, or nothing for every kind of failure.
std::optional<LatestApp> fetch_latest_app(const ServiceConfig& service);

// Whether the candidate is newer than the current version, numerically.
bool is_newer(std::string_view current, std::string_view candidate);

// The answer of check_app_update.
struct AppUpdateInfo {
    std::string current;
    std::optional<std::string> latest;
    bool update_available = false;

    Json to_json() const;
};

// Never fails: a service that cannot be read means no update published.
AppUpdateInfo check_app_update(const ServiceConfig& service, std::string_view running_version);

}
