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

ReadLog read_log(platform::InputFile& file, std::uint64_t size)
{
    ReadLog log;
    if (size <= log_head_bytes + log_tail_bytes) {
        log.head = read_piece(file, 0, static_cast<std::size_t>(size));
        log.pieces = LogPieces { .head = log.head };
        return log;
    }
    log.head = read_piece(file, 0, log_head_bytes);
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
    j["log_time"] = iso8601_utc(log_time);
    j["bepinex_version"] = findings.bepinex_version ? Json(*findings.bepinex_version) : Json(nullptr);
    j["mod_loaded"] = findings.mod_loaded;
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
        auto modified = file->modified();
        if (!size || !modified)
            return std::nullopt;
        ReadLog log = read_log(*file, *size);
        auto size_after = file->size();
        if (attempt == 0 && size_after && *size_after < *size)
            continue;
        run.log_time = *modified;
        run.findings = scan_bepinex_log(log.pieces);
        break;
    }
    if (auto installed = mod_install_time(game_dir))
        run.before_install = run.log_time < *installed;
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
