#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hm {

// BepInEx writes one entry per line as "[Level  :    Source] message": the
// level padded to seven characters, the source right-aligned in ten, longer
// names unpadded. A message of several lines (an exception and its stack
// trace) goes on in lines without that prefix.

// A plug-in as the chainloader announced it: "Loading [Name Version]".
struct LoadedPlugin {
    std::string name;
    std::string version;

    bool operator==(const LoadedPlugin&) const = default;
};

// What the log says about the last game start it holds.
struct LogFindings {
    std::optional<std::string> bepinex_version;
    // Both co-op plug-ins were loaded and neither had a load error.
    bool mod_loaded = false;
    // The chainloader said its start-up was complete: every plug-in it
    // would load has been loaded or has failed.
    bool startup_complete = false;
    std::vector<LoadedPlugin> plugins;
    // Error and fatal lines about loading the co-op plug-ins and the co-op
    // plug-ins' own errors in the latest start, oldest first, each line whole
    // but cut at a readable length, repeats left out. At most
    // max_log_errors: the start's first error, which usually caused the
    // rest, and its latest ones.
    std::vector<std::string> errors;
    // The loader's own lines up to the end of the chainloader's start-up,
    // for the support report; as many as a report can hold.
    std::vector<std::string> startup_lines;
};

inline constexpr std::size_t max_log_errors = 5;
inline constexpr std::size_t max_startup_lines = 60;
// In characters; a longer line keeps its start and ends in "…".
inline constexpr std::size_t max_log_line_length = 300;

// The log's text, read in at most two pieces so that a log of hundreds of
// megabytes costs no more than a small one: its head and, for a longer file,
// its tail. Text that is not UTF-8, carriage returns and a last line cut off
// mid-write are all read as well as they can be; nothing fails.
struct LogPieces {
    std::string_view head;
    // The head is the whole file: its last line ends the log rather than
    // being cut where the reading stopped.
    bool head_is_whole = true;
    // The end of a longer file. Its first line is whole only when the byte
    // before it ends a line: `tail_starts_a_line`.
    std::string_view tail;
    bool tail_starts_a_line = false;
};

// Findings of the latest start in the pieces: each start's banner begins
// the findings anew.
LogFindings scan_bepinex_log(const LogPieces& pieces);

// Whether the line (without its line break) is the banner that BepInEx
// writes first at every start.
bool is_start_banner(std::string_view line);

}
