/*
 * Reads and sets the load order Wine uses for one DLL beside the game's executable.
 * game_dll_overrides gathers the four registry values for that executable,
 * answering_registry_value and wine_load_order walk them in Wine's order, and wine_load_order also
 * checks the WINEDLLOVERRIDES entries that env_dll_override finds, before the registry at each
 * level. dll_override_edit turns the same reading into one TextEdit, and with_dll_override splices
 * that edit into the text. Nothing is kept between calls: each function reads the text it is given
 * afresh.
 */
#include "proton/wine_overrides.hpp"

#include "steam/game_app.hpp"
#include "text/text.hpp"

namespace hm {

namespace {

// The key as the registry file writes it: backslashes doubled.
constexpr std::string_view overrides_key = "Software\\\\Wine\\\\DllOverrides";
// Wine stamps keys with the time in 100-nanosecond steps since 1601.
constexpr std::int64_t seconds_1601_to_1970 = 11644473600;
// With these two numbers, unix_seconds 0 becomes (0 + 11644473600) * 10000000 = 116444736000000000
// steps.
constexpr std::int64_t filetime_steps_per_second = 10000000;
// What separates module names, and the words of a load order, for Wine.
constexpr std::string_view wine_separators = ", \t";

// Wraps the text in double quotes and puts a backslash before each backslash or quote: a\b"c
// becomes "a\\b\"c".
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

// Builds lowercase hex from the lowest digit up, inserting each one at the front, with no leading
// zeros. 255 gives 'f', then 15 gives 'f', so the result is "ff". The do-while makes 0 give "0"
// rather than an empty string.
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

// A module name as Wine keeps it: without a ".dll" ending.
std::string_view without_dll_ending(std::string_view name)
{
    // Only the last dot counts and the ending's case is ignored: "foo.bar.DLL" becomes "foo.bar",
    // and "version" has no dot, so it is returned whole.
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && text::iequals_ascii(name.substr(dot), ".dll"))
        return name.substr(0, dot);
    return name;
}

// Blanks around a load order mean nothing to Wine.
std::string_view trim_blanks(std::string_view s)
{
    // " n,b \t" becomes "n,b". A text made only of blanks gives an empty view.
    std::size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

// An absent value and a value whose load order could not be read both give no answer, so
// wine_load_order moves on to the next place.
std::optional<std::string> registry_answer(const std::optional<DllOverrideValue>& value)
{
    return value ? value->load_order : std::nullopt;
}

// The registry value that answers for the DLL, in Wine's order.
const std::optional<DllOverrideValue>* answering_registry_value(const DllOverridesInRegistry& registry)
{
    // The order is app "*name", global "*name", app "name", global "name". A value that is present
    // but has no readable load order is passed over, as Wine passes it over. The pointer returned
    // points into the registry argument and is valid only while that argument lives.
    for (const auto* value : { &registry.app_starred, &registry.global_starred, &registry.app_plain,
             &registry.global_plain }) {
        if (*value && (*value)->load_order)
            return value;
    }
    return nullptr;
}

}

// Each word is found between separators and only its first letter, lowered, is looked at. "n,b"
// gives true and "builtin,native" gives false. Words starting with other letters are skipped, so
// "disabled", an empty order, or blanks alone all give false.
bool prefers_native(std::string_view load_order)
{
    std::size_t pos = 0;
    while (pos < load_order.size()) {
        pos = load_order.find_first_not_of(wine_separators, pos);
        if (pos == std::string_view::npos)
            break;
        char first = text::ascii_lower(load_order[pos]);
        if (first == 'n')
            return true;
        if (first == 'b')
            return false;
        pos = load_order.find_first_of(wine_separators, pos);
    }
    return false;
}

DllOverridesInRegistry game_dll_overrides(std::string_view registry_text, std::string_view dll)
{
    return read_dll_overrides(registry_text, dll, game_executable_name);
}

// The first value that answers in Wine's order supplies the load order. When none answers, the
// result is empty.
std::optional<std::string> registry_dll_override(std::string_view registry_text, std::string_view dll)
{
    const DllOverridesInRegistry registry = game_dll_overrides(registry_text, dll);
    const auto* value = answering_registry_value(registry);
    if (!value)
        return std::nullopt;
    return (*value)->load_order;
}

// For "winhttp,version=n,b;d3d11=b" and module "version": the entry "winhttp,version=n,b" has the
// names "winhttp,version", the second of which matches, so the result is "n,b". Entries with no
// "=" (including the empty ones between ";;") are skipped. Every later match overwrites found.
std::optional<std::string> env_dll_override(std::string_view overrides, std::string_view module)
{
    std::optional<std::string> found;
    std::size_t pos = 0;
    while (pos < overrides.size()) {
        std::size_t end = overrides.find(';', pos);
        if (end == std::string_view::npos)
            end = overrides.size();
        std::string_view entry = overrides.substr(pos, end - pos);
        // This can pass the text's size after the last entry, which ends the loop.
        pos = end + 1;
        std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view names = entry.substr(0, equals);
        std::size_t name_pos = 0;
        while ((name_pos = names.find_first_not_of(wine_separators, name_pos)) != std::string_view::npos) {
            std::size_t name_end = names.find_first_of(wine_separators, name_pos);
            if (name_end == std::string_view::npos)
                name_end = names.size();
            // A later entry for the same module replaces an earlier one.
            if (text::iequals_ascii(without_dll_ending(names.substr(name_pos, name_end - name_pos)), module))
                found = std::string(trim_blanks(entry.substr(equals + 1)));
            name_pos = name_end;
        }
    }
    return found;
}

// The environment is asked before the registry at each of the two levels. With WINEDLLOVERRIDES
// "winhttp=n,b" and a global "*winhttp" value "b", the global starred value answers first: the
// result is Registry with "b".
WineLoadOrder wine_load_order(const DllOverridesInRegistry& registry, const std::optional<std::string>& overrides,
    std::string_view dll)
{
    // The starred name of "winhttp" is "*winhttp".
    std::string starred = "*";
    starred += dll;
    struct Place {
        LoadOrderSource source;
        std::optional<std::string> answer;
    };
    auto from_env = [&](std::string_view module) {
        return overrides ? env_dll_override(*overrides, module) : std::nullopt;
    };
    // All six places are built before the loop starts, so both environment lookups run even when
    // the first place answers.
    for (const auto& ask : { Place { LoadOrderSource::Environment, from_env(starred) },
             Place { LoadOrderSource::Registry, registry_answer(registry.app_starred) },
             Place { LoadOrderSource::Registry, registry_answer(registry.global_starred) },
             Place { LoadOrderSource::Environment, from_env(dll) },
             Place { LoadOrderSource::Registry, registry_answer(registry.app_plain) },
             Place { LoadOrderSource::Registry, registry_answer(registry.global_plain) } }) {
        if (ask.answer)
            return WineLoadOrder { .source = ask.source, .order = *ask.answer };
    }
    // When nothing answers, the result is WineDefault with an empty order, which prefers_native()
    // reads as built-in.
    return WineLoadOrder {};
}

std::expected<TextEdit, std::string> dll_override_edit(std::string_view registry_text, std::string_view dll,
    std::string_view load_order, std::int64_t unix_seconds)
{
    const DllOverridesInRegistry registry = game_dll_overrides(registry_text, dll);
    if (!registry.is_registry)
        return std::unexpected("not a Wine registry file");

    // The value Wine reads today is set in place; a global value that Wine
    // skips (its data too long for the lookup) is the one to mend.
    const std::optional<DllOverrideValue>* answering = answering_registry_value(registry);
    if (!answering && registry.global_plain)
        answering = &registry.global_plain;
    if (answering) {
        const DllOverrideValue& value = **answering;
        // data_begin includes any type tag, so a value that held another data type is rewritten as
        // a quoted string.
        return TextEdit { .begin = value.data_begin, .end = value.data_end, .replacement = quoted(load_order) };
    }

    // For dll "winhttp" and order "n,b", the line is "winhttp"="n,b" with both sides quoted.
    const std::string entry_line = quoted(dll) + "=" + quoted(load_order);
    if (const auto& end = registry.global_section_end) {
        const std::string_view eol = end->crlf ? "\r\n" : "\n";
        // When the section's last line ends the file without a line break, the break goes before
        // the entry. The new entry then starts its own line, and the file again ends without a
        // break.
        if (end->ends_file_without_line_break)
            return TextEdit { .begin = end->offset, .end = end->offset, .replacement = std::string(eol) + entry_line };
        return TextEdit { .begin = end->offset, .end = end->offset, .replacement = entry_line + std::string(eol) };
    }

    // When the file has no global DllOverrides section, a new one is appended. A non-empty text
    // that does not end in a line break gets one first. Then come a blank line, the section header
    // stamped with unix_seconds, the #time line in hex filetime steps, and the entry.
    const std::string eol = registry.crlf ? "\r\n" : "\n";
    std::string added;
    if (!registry_text.empty() && registry_text.back() != '\n')
        added += eol;
    const auto filetime = static_cast<std::uint64_t>((unix_seconds + seconds_1601_to_1970) * filetime_steps_per_second);
    added += eol + "[" + std::string(overrides_key) + "] " + std::to_string(unix_seconds) + eol;
    added += "#time=" + to_hex(filetime) + eol;
    added += entry_line + eol;
    return TextEdit { .begin = registry_text.size(), .end = registry_text.size(), .replacement = std::move(added) };
}

std::expected<std::string, std::string> with_dll_override(std::string_view registry_text, std::string_view dll,
    std::string_view load_order, std::int64_t unix_seconds)
{
    auto edit = dll_override_edit(registry_text, dll, load_order, unix_seconds);
    if (!edit)
        return std::unexpected(edit.error());
    std::string out;
    // The new length is the old length minus the replaced span plus the replacement's length.
    out.reserve(registry_text.size() - (edit->end - edit->begin) + edit->replacement.size());
    out.append(registry_text.substr(0, edit->begin));
    out += edit->replacement;
    out.append(registry_text.substr(edit->end));
    return out;
}

}
