#include "commands/companion_log.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <span>
#include <system_error>

#include "commands/app_config.hpp"
#include "platform/fs.hpp"
#include "platform/input_file.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace hm {

namespace {

// Enough for the last lines of a support report, however long they are.
constexpr std::uint64_t tail_bytes = 64 * 1024;

std::string utc_now()
{
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    std::array<char, 32> text {};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()));
    return text.data();
}

std::string without_trailing_separators(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

// The end of a file, split into lines; the first, probably cut, is dropped
// unless the read began at the file's start.
std::vector<std::string> tail_lines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    auto input = platform::InputFile::open_shared(file);
    if (!input)
        return lines;
    auto size = input->size();
    if (!size)
        return lines;
    const std::uint64_t start = *size > tail_bytes ? *size - tail_bytes : 0;
    std::string bytes(static_cast<std::size_t>(*size - start), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        auto n = input->read_at(start + got,
            std::as_writable_bytes(std::span(bytes.data() + got, bytes.size() - got)));
        if (!n || *n == 0)
            break;
        got += *n;
    }
    bytes.resize(got);
    std::size_t from = 0;
    if (start > 0) {
        auto first_end = bytes.find('\n');
        from = first_end == std::string::npos ? bytes.size() : first_end + 1;
    }
    while (from < bytes.size()) {
        auto end = bytes.find('\n', from);
        if (end == std::string::npos)
            end = bytes.size();
        if (end > from)
            lines.emplace_back(bytes.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

}

std::string companion_log_text(std::string_view event, std::string_view home)
{
    std::string text;
    text.reserve(event.size());
    for (char c : event) {
        const auto byte = static_cast<unsigned char>(c);
        text += byte < 0x20 || byte == 0x7f ? ' ' : c;
    }
    // A home at the root of the file system would turn every path into "~".
    if (home.size() > 3) {
        std::string shown;
        std::size_t from = 0;
        for (auto at = text.find(home); at != std::string::npos; at = text.find(home, from)) {
            const std::size_t after = at + home.size();
            const bool whole_name = after == text.size() || text[after] == '/' || text[after] == '\\'
                || text[after] == '"' || text[after] == ' ' || text[after] == '\'';
            shown.append(text, from, at - from);
            shown += whole_name ? std::string("~") : std::string(home);
            from = after;
        }
        shown.append(text, from);
        text = std::move(shown);
    }
    if (text.size() > CompanionLog::max_event_bytes) {
        std::size_t cut = CompanionLog::max_event_bytes;
        // Back to the start of a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
        text += " …";
    }
    return text;
}

CompanionLog::CompanionLog(std::filesystem::path file, std::optional<std::filesystem::path> home,
    std::uint64_t rotate_at)
    : m_file(std::move(file))
    , m_home(home ? without_trailing_separators(platform::path_utf8(*home)) : std::string())
    , m_rotate_at(rotate_at)
{
}

CompanionLog CompanionLog::for_this_user()
{
    auto state = platform::user_state_dir();
    if (!state)
        return CompanionLog();
    return CompanionLog(*state / std::string(app_config::app_id) / std::string(file_name), platform::home_dir());
}

void CompanionLog::write(std::string_view event) const noexcept
{
    if (!m_file)
        return;
    try {
        std::string line = utc_now() + " [" + std::to_string(platform::current_process_id()) + "] "
            + companion_log_text(event, m_home) + "\n";
        std::error_code ec;
        std::filesystem::create_directories(m_file->parent_path(), ec);
        const auto size = std::filesystem::file_size(*m_file, ec);
        if (!ec && size >= m_rotate_at) {
            // Two processes may both see the full file; the second then
            // moves a nearly empty one over the older file, which only
            // loses the older lines sooner.
            std::filesystem::path older = *m_file;
            older += ".1";
            (void)platform::rename_replace(*m_file, older);
        }
        auto out = platform::OutputFile::append(*m_file);
        if (!out)
            return;
        (void)out->write_all(std::as_bytes(std::span(line.data(), line.size())));
    } catch (...) {
        // Out of memory or a path the system cannot convert: the line is lost.
    }
}

void CompanionLog::write_failure_once(std::string_view command, std::string_view event) const noexcept
{
    try {
        {
            std::lock_guard lock(m_repeats->mutex);
            auto found = m_repeats->last_failure.find(command);
            if (found != m_repeats->last_failure.end() && found->second == event)
                return;
            m_repeats->last_failure.insert_or_assign(std::string(command), std::string(event));
        }
        write(event);
    } catch (...) {
    }
}

void CompanionLog::note_success(std::string_view command) const noexcept
{
    try {
        std::lock_guard lock(m_repeats->mutex);
        if (auto found = m_repeats->last_failure.find(command); found != m_repeats->last_failure.end())
            m_repeats->last_failure.erase(found);
    } catch (...) {
    }
}

std::vector<std::string> CompanionLog::last_lines(std::size_t count) const
{
    if (!m_file || count == 0)
        return {};
    std::vector<std::string> lines = tail_lines(*m_file);
    if (lines.size() < count) {
        std::filesystem::path older = *m_file;
        older += ".1";
        std::vector<std::string> before = tail_lines(older);
        lines.insert(lines.begin(), before.begin(), before.end());
    }
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return lines;
}

}
