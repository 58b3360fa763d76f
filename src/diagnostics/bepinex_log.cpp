#include "diagnostics/bepinex_log.hpp"

#include <algorithm>
#include <array>

#include "text/single_line.hpp"
#include "text/text.hpp"

namespace hm {

namespace {

constexpr std::array<std::string_view, 2> coop_plugins = { "Cryptlink", "HollowmereFixes" };
// Where a stack trace passes through the co-op plug-ins' code, it names
// their namespaces.
constexpr std::array<std::string_view, 2> coop_namespaces = { "Cryptlink.", "HollowmereFixes." };
constexpr std::array<std::string_view, 8> level_names
    = { "Fatal", "Error", "Warning", "Message", "Info", "Debug", "None", "All" };
constexpr std::string_view loader_source = "BepInEx";
// Exceptions that escape a plug-in reach the log through Unity's own logger.
constexpr std::string_view unity_source = "Unity Log";
constexpr std::string_view startup_complete = "Chainloader startup complete";
constexpr std::string_view loading_prefix = "Loading [";
constexpr std::string_view banner_prefix = "BepInEx ";

// One entry's first line, split into its columns.
struct Entry {
    std::string_view line;
    std::string_view level;
    std::string_view source;
    std::string_view message;
};

// A level as BepInEx names it: one name, or several joined by ", " when a
// message was logged at more than one.
bool is_level_column(std::string_view column)
{
    if (column.empty())
        return false;
    while (!column.empty()) {
        auto comma = column.find(',');
        auto name = text::trim_unicode(column.substr(0, comma));
        if (std::ranges::none_of(level_names, [&](std::string_view known) { return text::iequals_ascii(name, known); }))
            return false;
        column = comma == std::string_view::npos ? std::string_view {} : column.substr(comma + 1);
    }
    return true;
}

bool is_error_level(std::string_view column)
{
    while (!column.empty()) {
        auto comma = column.find(',');
        auto name = text::trim_unicode(column.substr(0, comma));
        if (text::iequals_ascii(name, "Error") || text::iequals_ascii(name, "Fatal"))
            return true;
        column = comma == std::string_view::npos ? std::string_view {} : column.substr(comma + 1);
    }
    return false;
}

std::optional<Entry> parse_entry(std::string_view line)
{
    if (!line.starts_with('['))
        return std::nullopt;
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto level = text::trim_unicode(line.substr(1, colon - 1));
    if (!is_level_column(level))
        return std::nullopt;
    auto close = line.find(']', colon + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    auto source = text::trim_unicode(line.substr(colon + 1, close - colon - 1));
    auto message = line.substr(close + 1);
    if (message.starts_with(' '))
        message.remove_prefix(1);
    return Entry { .line = line, .level = level, .source = source, .message = message };
}

// The chainloader names a plug-in in brackets, by its name and version
// ("[Cryptlink 1.4.2]") or by its name alone; letter case is ignored.
bool names_plugin(std::string_view message, std::string_view plugin)
{
    for (auto at = message.find('['); at != std::string_view::npos; at = message.find('[', at + 1)) {
        std::string_view rest = message.substr(at + 1);
        if (rest.size() > plugin.size() && text::iequals_ascii(rest.substr(0, plugin.size()), plugin)
            && (rest[plugin.size()] == ' ' || rest[plugin.size()] == ']'))
            return true;
    }
    return false;
}

bool mentions_coop_code(std::string_view line)
{
    return std::ranges::any_of(coop_namespaces, [&](std::string_view name) { return line.find(name) != line.npos; });
}

std::optional<std::size_t> coop_index(std::string_view name)
{
    for (std::size_t i = 0; i < coop_plugins.size(); ++i) {
        if (text::iequals_ascii(name, coop_plugins[i]))
            return i;
    }
    return std::nullopt;
}

// The line as text for the page and the report: one line whatever bytes a
// plug-in wrote (invalid UTF-8, control and bidirectional characters
// replaced), cut after max_log_line_length characters.
std::string readable_line(std::string_view line) { return text::single_line(line, max_log_line_length); }

// "BepInEx 5.4.23.2 - GraveyardKeeper2 (date)": the first line of every
// start. Older builds leave out the date, some add a word after the number.
bool is_banner(std::string_view message)
{
    return message.starts_with(banner_prefix) && message.size() > banner_prefix.size()
        && message[banner_prefix.size()] >= '0' && message[banner_prefix.size()] <= '9';
}

std::string banner_version(std::string_view message)
{
    std::string_view rest = message.substr(banner_prefix.size());
    rest = text::trim_unicode(rest.substr(0, rest.find(" - ")));
    return text::utf8_lossy(rest);
}

std::optional<LoadedPlugin> loading_line(std::string_view message)
{
    message = text::trim_unicode(message);
    if (!message.starts_with(loading_prefix) || !message.ends_with(']'))
        return std::nullopt;
    std::string_view inside = message.substr(loading_prefix.size(), message.size() - loading_prefix.size() - 1);
    auto space = inside.rfind(' ');
    if (space == std::string_view::npos)
        return LoadedPlugin { .name = text::utf8_lossy(inside), .version = {} };
    return LoadedPlugin { .name = text::utf8_lossy(inside.substr(0, space)),
        .version = text::utf8_lossy(inside.substr(space + 1)) };
}

class LogScan {
public:
    void read(std::string_view text, bool first_line_whole, bool last_line_whole)
    {
        if (!first_line_whole) {
            auto end = text.find('\n');
            text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        }
        if (!last_line_whole) {
            auto end = text.rfind('\n');
            text = end == std::string_view::npos ? std::string_view {} : text.substr(0, end + 1);
        }
        while (!text.empty()) {
            auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            take_line(line);
        }
        // The entry before a cut cannot go on in the next piece.
        finish_entry();
    }

    LogFindings finish()
    {
        finish_entry();
        m_found.mod_loaded = std::ranges::all_of(m_loaded, [](bool loaded) { return loaded; })
            && std::ranges::none_of(m_load_failed, [](bool failed) { return failed; });
        return std::move(m_found);
    }

private:
    void take_line(std::string_view line)
    {
        if (auto entry = parse_entry(line)) {
            finish_entry();
            m_pending = *entry;
            m_pending_mentions_coop = mentions_coop_code(entry->message);
            return;
        }
        // A further line of the entry before it; lines before the first
        // entry of a piece belong to an entry that was not read.
        if (m_pending && !m_pending_mentions_coop)
            m_pending_mentions_coop = mentions_coop_code(line);
    }

    void finish_entry()
    {
        if (!m_pending)
            return;
        Entry entry = *m_pending;
        m_pending.reset();
        if (text::iequals_ascii(entry.source, loader_source))
            loader_entry(entry);
        else if (is_error_level(entry.level))
            other_error(entry);
    }

    void loader_entry(const Entry& entry)
    {
        // With appending turned on, one log holds several starts: the last
        // one counts.
        if (is_banner(entry.message)) {
            m_found = LogFindings {};
            m_startup_done = false;
            m_loaded = {};
            m_load_failed = {};
            m_found.bepinex_version = banner_version(entry.message);
        }
        if (!m_startup_done && m_found.startup_lines.size() < max_startup_lines)
            m_found.startup_lines.push_back(readable_line(entry.line));
        if (text::trim_unicode(entry.message) == startup_complete) {
            m_startup_done = true;
            m_found.startup_complete = true;
        }
        if (auto plugin = loading_line(entry.message)) {
            if (auto coop = coop_index(plugin->name))
                m_loaded[*coop] = true;
            m_found.plugins.push_back(std::move(*plugin));
        }
        if (!is_error_level(entry.level))
            return;
        bool about_coop = false;
        for (std::size_t i = 0; i < coop_plugins.size(); ++i) {
            if (names_plugin(entry.message, coop_plugins[i])) {
                m_load_failed[i] = true;
                about_coop = true;
            }
        }
        if (about_coop)
            keep_error(entry.line);
    }

    void other_error(const Entry& entry)
    {
        if (coop_index(entry.source) || (text::iequals_ascii(entry.source, unity_source) && m_pending_mentions_coop))
            keep_error(entry.line);
    }

    // The first error stays: it is usually the cause of those after it.
    // After it the latest are kept, since they tell the state the game
    // ended in.
    void keep_error(std::string_view line)
    {
        std::string text = readable_line(line);
        auto& errors = m_found.errors;
        if (std::ranges::find(errors, text) != errors.end())
            return;
        if (errors.size() == max_log_errors)
            errors.erase(errors.begin() + 1);
        errors.push_back(std::move(text));
    }

    LogFindings m_found;
    bool m_startup_done = false;
    std::array<bool, coop_plugins.size()> m_loaded {};
    std::array<bool, coop_plugins.size()> m_load_failed {};
    std::optional<Entry> m_pending;
    // The pending entry, or a further line of it, names the co-op code.
    bool m_pending_mentions_coop = false;
};

}

bool is_start_banner(std::string_view line)
{
    auto entry = parse_entry(line);
    return entry && text::iequals_ascii(entry->source, loader_source) && is_banner(entry->message);
}

LogFindings scan_bepinex_log(const LogPieces& pieces)
{
    std::string_view head = pieces.head;
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (head.starts_with(byte_order_mark))
        head.remove_prefix(byte_order_mark.size());
    LogScan scan;
    scan.read(head, true, pieces.head_is_whole);
    if (!pieces.head_is_whole)
        scan.read(pieces.tail, pieces.tail_starts_a_line, true);
    return scan.finish();
}

}
