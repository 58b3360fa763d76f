#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hm {

// The companion's own record of what it did, for a player to attach to a
// bug report: one line per notable event in companion.log, in the per-user
// state folder of the application identifier. Several processes (the window
// and the invoke tool) may append at once; each line is one write. Writing
// never fails and never throws: a line that cannot be written is dropped,
// so a full disk or a read-only folder never fails a command.
class CompanionLog {
public:
    static constexpr std::string_view file_name = "companion.log";
    // Past this size the file becomes companion.log.1 (replacing the older
    // one) before the next line, so the two never take much more than twice it.
    static constexpr std::uint64_t default_rotate_at = 1024 * 1024;
    // A longer event is cut, so one huge result cannot push the rest out.
    static constexpr std::size_t max_event_bytes = 2000;

    // Writes nowhere: the default for tests and benchmarks.
    CompanionLog() = default;
    // Writes to `file`; the home folder's path in a line is written as "~".
    CompanionLog(std::filesystem::path file, std::optional<std::filesystem::path> home,
        std::uint64_t rotate_at = default_rotate_at);
    // This user's log: <state folder>/<application id>/companion.log. Writes
    // nowhere when the system names no state folder.
    static CompanionLog for_this_user();

    const std::optional<std::filesystem::path>& file() const { return m_file; }

    // Appends "<UTC time> [<process id>] <event>". Control characters in the
    // event become spaces, so one event is always one line.
    void write(std::string_view event) const noexcept;

    // The failure of a command that only reads. The page repeats those (the
    // server's status every 15 seconds), so a failure that repeats the one
    // the same command last wrote is not written again until it has
    // succeeded in between.
    void write_failure_once(std::string_view command, std::string_view event) const noexcept;
    void note_success(std::string_view command) const noexcept;

    // The last `count` lines, oldest first, reaching into the older file
    // when the current one has fewer; empty when there is no log.
    std::vector<std::string> last_lines(std::size_t count) const;

private:
    struct Repeats {
        std::mutex mutex;
        std::map<std::string, std::string, std::less<>> last_failure;
    };

    std::optional<std::filesystem::path> m_file;
    std::string m_home;
    std::uint64_t m_rotate_at = default_rotate_at;
    std::shared_ptr<Repeats> m_repeats = std::make_shared<Repeats>();
};

// The line as it is stored: control characters replaced by spaces, the home
// folder written as "~", cut to the event limit at a character boundary.
std::string companion_log_text(std::string_view event, std::string_view home);

}
