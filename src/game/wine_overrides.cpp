#include "game/wine_overrides.hpp"

#include "text/text.hpp"

namespace hm {

namespace {

// The key as the registry file writes it: backslashes doubled.
constexpr std::string_view overrides_key = "Software\\\\Wine\\\\DllOverrides";
// Wine stamps keys with the time in 100-nanosecond steps since 1601.
constexpr std::int64_t seconds_1601_to_1970 = 11644473600;
constexpr std::int64_t filetime_steps_per_second = 10000000;

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A quoted text starting at s[pos] == '"': its content with \\ and \"
// undone (other escapes are kept as written, so they never match a plain
// name) and the index just after the closing quote. Empty when unterminated.
std::optional<std::pair<std::string, std::size_t>> read_quoted(std::string_view s, std::size_t pos)
{
    std::string out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"')
            return std::pair { std::move(out), i + 1 };
        if (c == '\\' && i + 1 < s.size()) {
            char escaped = s[++i];
            if (escaped != '\\' && escaped != '"')
                out += '\\';
            out += escaped;
            continue;
        }
        out += c;
    }
    return std::nullopt;
}

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

bool is_overrides_header(std::string_view line)
{
    return line.size() > overrides_key.size() + 1 && line[0] == '['
        && text::iequals_ascii(line.substr(1, overrides_key.size()), overrides_key)
        && line[overrides_key.size() + 1] == ']';
}

// One value of the section, with the bytes it spans in the file.
struct Entry {
    std::size_t begin = 0;
    std::size_t name_end = 0;      // just after the name's closing quote
    std::size_t end = 0;           // where its last line's line break starts
    std::optional<std::string> value; // empty for data that is not a string
};

struct OverridesScan {
    bool section_found = false;
    // Where the last line with content of the last such section breaks, and
    // whether that line ends in a backslash, which would make a line added
    // after it part of its data.
    std::size_t section_end = 0;
    bool section_end_continues = false;
    std::optional<Entry> starred;
    std::optional<Entry> plain;

    // Wine asks for "*name" before "name".
    const std::optional<Entry>& deciding() const { return starred ? starred : plain; }
};

std::optional<std::string> string_value(std::string_view data)
{
    // A plain string, or an expandable one (str(2):"...").
    constexpr std::string_view expandable = "str(2):";
    if (data.starts_with(expandable))
        data.remove_prefix(expandable.size());
    if (!data.starts_with('"'))
        return std::nullopt;
    auto value = read_quoted(data, 0);
    if (!value)
        return std::nullopt;
    return std::move(value->first);
}

OverridesScan scan_overrides(std::string_view text, std::string_view dll)
{
    OverridesScan scan;
    // Appended rather than "*" + a temporary: mingw's GCC 12 warns wrongly
    // (-Wrestrict) about the latter.
    std::string starred_name = "*";
    starred_name += dll;
    bool in_section = false;
    auto mark_section_end = [&](std::size_t line_begin, std::size_t line_end) {
        scan.section_end = line_end;
        scan.section_end_continues = trim_blanks(text.substr(line_begin, line_end - line_begin)).ends_with('\\');
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t line_end = text.find('\n', pos);
        if (line_end == std::string_view::npos)
            line_end = text.size();
        std::string_view line = text.substr(pos, line_end - pos);
        std::size_t next = line_end + 1;

        if (line.starts_with('[')) {
            in_section = is_overrides_header(line);
            if (in_section) {
                scan.section_found = true;
                mark_section_end(pos, line_end);
            }
        } else if (in_section && !trim_blanks(line).empty()) {
            mark_section_end(pos, line_end);
            if (line.starts_with('"')) {
                Entry entry { .begin = pos, .end = line_end };
                auto name = read_quoted(line, 0);
                if (name && name->second < line.size() && line[name->second] == '=') {
                    entry.name_end = pos + name->second;
                    std::string_view data = line.substr(name->second + 1);
                    entry.value = string_value(data);
                    // Binary data goes on over further lines, each but the last ending in a backslash.
                    if (!entry.value) {
                        while (trim_blanks(text.substr(pos, entry.end - pos)).ends_with('\\') && entry.end < text.size()) {
                            pos = entry.end + 1;
                            entry.end = text.find('\n', pos);
                            if (entry.end == std::string_view::npos)
                                entry.end = text.size();
                        }
                        next = entry.end + 1;
                        mark_section_end(pos, entry.end);
                    }
                    if (text::iequals_ascii(name->first, starred_name))
                        scan.starred = entry;
                    else if (text::iequals_ascii(name->first, dll))
                        scan.plain = entry;
                }
            }
        }
        pos = next;
    }
    return scan;
}

std::string to_hex(std::uint64_t value)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return out;
}

}

bool prefers_native(std::string_view load_order)
{
    std::size_t pos = 0;
    while (pos < load_order.size()) {
        pos = load_order.find_first_not_of(", \t", pos);
        if (pos == std::string_view::npos)
            break;
        char first = text::ascii_lower(load_order[pos]);
        if (first == 'n')
            return true;
        if (first == 'b')
            return false;
        pos = load_order.find_first_of(", \t", pos);
    }
    return false;
}

std::optional<std::string> registry_dll_override(std::string_view registry_text, std::string_view dll)
{
    const OverridesScan scan = scan_overrides(registry_text, dll);
    const auto& entry = scan.deciding();
    if (!entry)
        return std::nullopt;
    return entry->value;
}

std::optional<std::string> env_dll_override(std::string_view overrides, std::string_view dll)
{
    std::size_t pos = 0;
    while (pos <= overrides.size()) {
        std::size_t end = overrides.find(';', pos);
        if (end == std::string_view::npos)
            end = overrides.size();
        std::string_view entry = overrides.substr(pos, end - pos);
        pos = end + 1;
        std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view names = entry.substr(0, equals);
        std::size_t name_pos = 0;
        while (name_pos <= names.size()) {
            std::size_t name_end = names.find(',', name_pos);
            if (name_end == std::string_view::npos)
                name_end = names.size();
            if (text::iequals_ascii(trim_blanks(names.substr(name_pos, name_end - name_pos)), dll))
                return std::string(trim_blanks(entry.substr(equals + 1)));
            name_pos = name_end + 1;
        }
    }
    return std::nullopt;
}

std::expected<std::string, std::string> with_dll_override(std::string_view registry_text, std::string_view dll,
    std::string_view load_order, std::int64_t unix_seconds)
{
    if (!registry_text.starts_with(wine_registry_signature))
        return std::unexpected("not a Wine registry file");
    const OverridesScan scan = scan_overrides(registry_text, dll);
    std::string out;
    if (const auto& entry = scan.deciding()) {
        // The name keeps its spelling; only the value changes.
        out.append(registry_text.substr(0, entry->name_end));
        out += '=';
        out += quoted(load_order);
        out.append(registry_text.substr(entry->end));
        return out;
    }
    std::string entry_line = quoted(dll) + "=" + quoted(load_order);
    if (scan.section_found && !scan.section_end_continues) {
        out.append(registry_text.substr(0, scan.section_end));
        out += '\n';
        out += entry_line;
        out.append(registry_text.substr(scan.section_end));
        return out;
    }
    out = registry_text;
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    const auto filetime = static_cast<std::uint64_t>((unix_seconds + seconds_1601_to_1970) * filetime_steps_per_second);
    out += "\n[" + std::string(overrides_key) + "] " + std::to_string(unix_seconds) + "\n";
    out += "#time=" + to_hex(filetime) + "\n";
    out += entry_line + "\n";
    return out;
}

}
