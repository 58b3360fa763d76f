#include "diagnostics/last_run.hpp"

#include <array>
#include <cstdio>
#include <span>

#include "game/inspection.hpp"
#include "platform/input_file.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

// Fills as much of the buffer as the file holds from the offset; a file that
// shrank meanwhile gives less.
std::string read_piece(platform::InputFile& file, std::uint64_t offset, std::size_t length)
{
    std::string bytes(length, '\0');
    std::size_t filled = 0;
    while (filled < length) {
        auto got = file.read_at(offset + filled,
            std::as_writable_bytes(std::span(bytes.data() + filled, length - filled)));
        if (!got || *got == 0)
            break;
        filled += *got;
    }
    bytes.resize(filled);
    return bytes;
}

struct ReadLog {
    std::string head;
    std::string tail;
    LogPieces pieces;
};

// Where the latest start's banner line begins, looking backwards from the
// end at most log_search_bytes; empty when none is found that close to the
// end. The file is read a piece at a time, never whole.
std::optional<std::uint64_t> latest_start(platform::InputFile& file, std::uint64_t size)
{
    constexpr std::size_t piece_bytes = 1024 * 1024;
    // A banner is one short line; the start of a longer line carried from
    // one piece to the one before it cannot be one.
    constexpr std::size_t longest_banner = 4096;
    std::uint64_t begin = size;
    // The part of the later piece before its first line break: the end of
    // a line that begins in this piece.
    std::string carried;
    while (begin > 0 && size - begin < log_search_bytes) {
        const std::uint64_t piece_begin = begin > piece_bytes ? begin - piece_bytes : 0;
        std::string text = read_piece(file, piece_begin, static_cast<std::size_t>(begin - piece_begin));
        if (text.size() != begin - piece_begin)
            return std::nullopt; // the file shrank: a new start is rewriting it
        text += carried;
        // Lines from the last to the first; the piece's first line is whole
        // only at the file's start.
        std::size_t line_end = text.size();
        for (;;) {
            const std::size_t newline = line_end == 0 ? std::string::npos : text.rfind('\n', line_end - 1);
            if (newline == std::string::npos)
                break;
            std::string_view line = std::string_view(text).substr(newline + 1, line_end - newline - 1);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (line.size() <= longest_banner && is_start_banner(line))
                return piece_begin + newline + 1;
            line_end = newline;
        }
        const std::string_view first_line = std::string_view(text).substr(0, line_end);
        if (piece_begin == 0) {
            std::string_view line = first_line;
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
            if (line.starts_with(byte_order_mark))
                line.remove_prefix(byte_order_mark.size());
            if (is_start_banner(line))
                return 0;
        }
        carried = first_line.size() <= longest_banner ? std::string(first_line) : std::string();
        begin = piece_begin;
    }
    return std::nullopt;
}

// The log from `from` on: whole when short, else its first and last pieces.
ReadLog read_log(platform::InputFile& file, std::uint64_t from, std::uint64_t size)
{
    ReadLog log;
    const std::uint64_t length = size - from;
    if (length <= log_head_bytes + log_tail_bytes) {
        log.head = read_piece(file, from, static_cast<std::size_t>(length));
        log.pieces = LogPieces { .head = log.head };
        return log;
    }
    log.head = read_piece(file, from, log_head_bytes);
    // One byte more than the tail: whether it ends a line tells whether the
    // tail's first line is whole.
    log.tail = read_piece(file, size - log_tail_bytes - 1, log_tail_bytes + 1);
    const bool starts_a_line = !log.tail.empty() && log.tail.front() == '\n';
    log.pieces = LogPieces { .head = log.head,
        .head_is_whole = false,
        .tail = std::string_view(log.tail).substr(log.tail.empty() ? 0 : 1),
        .tail_starts_a_line = starts_a_line };
    return log;
}

// BepInEx set to append adds each start to the same log: the findings come
// from the latest start. Past the search's reach they come from the log's
// beginning on, as for a log that holds one long session.
ReadLog read_latest_start(platform::InputFile& file, std::uint64_t size)
{
    if (size <= log_head_bytes + log_tail_bytes)
        return read_log(file, 0, size); // every start in it is read
    return read_log(file, latest_start(file, size).value_or(0), size);
}

std::optional<std::chrono::system_clock::time_point> modified_time(const fs::path& path)
{
    auto file = platform::InputFile::open_shared(path);
    if (!file)
        return std::nullopt;
    auto modified = file->modified();
    if (!modified)
        return std::nullopt;
    return *modified;
}

// Every installation writes the version file last, after the plug-ins; a
// mod put in place by hand has only its DLL to go by.
std::optional<std::chrono::system_clock::time_point> mod_install_time(const fs::path& game_dir)
{
    const fs::path mod = plugins_dir(game_dir) / "Cryptlink";
    if (auto written = modified_time(mod / "hollowmere-version.txt"))
        return written;
    return modified_time(mod / "Cryptlink.dll");
}

}

Json LastRun::to_json() const
{
    Json j = Json::object();
    j["log_time"] = log_time ? Json(iso8601_utc(*log_time)) : Json(nullptr);
    j["bepinex_version"] = findings.bepinex_version ? Json(*findings.bepinex_version) : Json(nullptr);
    j["mod_loaded"] = still_starting ? Json(nullptr) : Json(findings.mod_loaded);
    Json plugins = Json::array();
    for (const auto& plugin : findings.plugins) {
        Json p = Json::object();
        p["name"] = plugin.name;
        p["version"] = plugin.version;
        plugins.push_back(std::move(p));
    }
    j["plugins"] = std::move(plugins);
    j["errors"] = findings.errors;
    j["before_install"] = before_install;
    return j;
}

fs::path bepinex_log_path(const fs::path& game_dir) { return game_dir / "BepInEx" / "LogOutput.log"; }

std::optional<LastRun> read_last_run(const fs::path& game_dir)
{
    auto file = platform::InputFile::open_shared(bepinex_log_path(game_dir));
    if (!file)
        return std::nullopt;
    LastRun run;
    // A game start rewrites the log from its beginning; one that happened
    // while the log was read shows as a file that got shorter, and the new
    // log is read once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto size = file->size();
        if (!size)
            return std::nullopt;
        auto modified = file->modified();
        ReadLog log = read_latest_start(*file, *size);
        auto size_after = file->size();
        if (attempt == 0 && size_after && *size_after < *size)
            continue;
        run.log_time = modified ? std::optional(*modified) : std::nullopt;
        run.findings = scan_bepinex_log(log.pieces);
        break;
    }
    if (auto installed = mod_install_time(game_dir); installed && run.log_time)
        run.before_install = *run.log_time < *installed;
    return run;
}

std::string iso8601_utc(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date { day };
    const hh_mm_ss clock { seconds - day };
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

}
