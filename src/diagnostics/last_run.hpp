#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/bepinex_log.hpp"
#include "json/json.hpp"

namespace hm {

// The game's last start as BepInEx's log tells it.
struct LastRun {
    // When the log was last written; empty when its time is out of the
    // clock's range.
    std::optional<std::chrono::system_clock::time_point> log_time;
    LogFindings findings;
    // The log is older than the installed co-op mod's files: it tells of a
    // start before the last installation.
    bool before_install = false;
    // The game runs and its latest start has not finished loading plug-ins:
    // whether the mod loaded is not known yet.
    bool still_starting = false;

    // "log_time" (null when unknown), "bepinex_version", "mod_loaded" (null
    // while still starting), "plugins", "errors", "before_install", in this order.
    Json to_json() const;
};

// BepInEx rewrites this file at every game start, or adds each start to it
// when set to append.
std::filesystem::path bepinex_log_path(const std::filesystem::path& game_dir);

// How much of the log is read: the latest start's banner is looked for
// backwards from the end, at most log_search_bytes; from there, the head
// holds the start-up, the tail the latest errors, and the middle of a long
// session is never read.
inline constexpr std::size_t log_head_bytes = 256 * 1024;
inline constexpr std::size_t log_tail_bytes = 256 * 1024;
inline constexpr std::uint64_t log_search_bytes = 16 * 1024 * 1024;

// Empty when the game folder has no log that can be read. Never fails; a log
// being written at this moment gives what it holds so far.
std::optional<LastRun> read_last_run(const std::filesystem::path& game_dir);

// ISO 8601 in UTC to the second, for example 2025-01-31T18:04:05Z.
std::string iso8601_utc(std::chrono::system_clock::time_point time);

}
