/*
 * Builds the plain-text support report and hides personal names in it. gather_support_facts asks
 * the service for the server status and the latest mod in parallel while it reads the game folder.
 * support_report_text then writes one line per fact, ending with the BepInEx log findings and the
 * companion log's last lines; every outside string goes through field or single_line, so it stays
 * on its own line. hide_personal_names runs over the finished text: it hides mail addresses first,
 * then turns the home folder in its native, other-slash and percent-encoded forms into "~", and
 * then turns each user name into "<user>" where it follows a folder that holds users.
 */
#include "diagnostics/support_report.hpp"

#include <algorithm>
#include <array>
#include <future>

#include "commands/app_config.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/system_description.hpp"
#include "service/build_comparison.hpp"
#include "text/single_line.hpp"
#include "text/text.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// Text from outside the companion (the service, the game folder, the log)
// stays on its line and cannot pass for a line of the report.
constexpr std::size_t max_field_characters = 200;
constexpr std::size_t max_path_characters = 400;

std::string field(std::string_view outside) { return text::single_line(outside, max_field_characters); }

// A missing argument means no game folder has been found yet. Each failure becomes its message,
// which the report prints in place of the folder. read_game_facts is given the located folder
// rather than the resolved one.
std::expected<GameFacts, std::string> game_facts(const std::optional<std::string>& argument)
{
    if (!argument)
        return std::unexpected(std::string("not found yet"));
    auto game_dir = resolve_game_dir(*argument);
    if (!game_dir)
        return std::unexpected(game_dir.error().message());
    auto location = locate_from_folder(*game_dir);
    if (!location)
        return std::unexpected(location.error().message());
    return read_game_facts(*location, location->game_dir);
}

// Missing falls out of the switch to the last line, which also tells when the prefix has not been
// made yet.
std::string proton_line(const ProtonStatus& proton)
{
    switch (proton.winhttp_override) {
    case WinhttpOverride::Prefix:
        return "winhttp override in the game's prefix";
    case WinhttpOverride::LaunchOptions:
        return "winhttp override in the launch options";
    case WinhttpOverride::Missing:
        break;
    }
    return std::string("no winhttp override") + (proton.prefix_exists ? "" : ", prefix not made yet");
}

std::string bepinex_line(const BepInExStatus& status)
{
    std::string line = status.ok ? "ready" : "not ready";
    line += " (winhttp.dll " + yes_no(status.winhttp) + ", BepInEx.dll " + yes_no(status.core) + ", doorstop enabled ";
    // An empty doorstop_enabled prints as "not set" rather than as "no".
    line += status.doorstop_enabled ? yes_no(*status.doorstop_enabled) : "not set";
    if (status.proton)
        line += "; Proton: " + proton_line(*status.proton);
    return line + ")";
}

std::string mod_line(const InstalledMod& installed, const std::expected<LatestMod, CommandError>& latest)
{
    std::string line;
    if (!installed.present)
        line = "not installed";
    else
        line = "installed " + (installed.version ? field(*installed.version) : "(unknown version)");
    // The latest version follows the installed one either way; when the service question failed,
    // its message goes in parentheses instead.
    line += latest ? ", latest " + field(latest->version) : ", latest unknown (" + field(latest.error().message()) + ")";
    return line;
}

std::string plugins_line(const std::vector<ExtraPlugin>& plugins)
{
    if (plugins.empty())
        return "none";
    std::string line;
    for (const auto& plugin : plugins) {
        if (!line.empty())
            line += ", ";
        line += field(plugin.rel) + (plugin.broken ? " (known to break the game)" : "");
    }
    return line;
}

std::string server_line(const std::expected<ServerStatus, CommandError>& server)
{
    if (!server)
        return "no answer (" + field(server.error().message()) + ")";
    if (!server->online)
        return "offline";
    std::string line = "online, " + std::to_string(server->names.size()) + " of "
        + std::to_string(server->max_players.value_or(6)) + " on watch";
    if (server->game)
        line += ", game " + field(*server->game);
    return line;
}

std::string builds_line(const GameFacts& game, const std::expected<ServerStatus, CommandError>& server)
{
    std::optional<std::uint64_t> server_build;
    // A build of 0 from the server is treated as no build at all, so compare_builds sees it as
    // unknown.
    if (server && server->steam_build && *server->steam_build != 0)
        server_build = server->steam_build;
    std::string line = game.build_id ? field(*game.build_id) : "unknown";
    line += ", server " + (server_build ? std::to_string(*server_build) : std::string("unknown"));
    // The verdict in parentheses is compare_builds' text for the two builds, either of which may
    // be unknown.
    return line + " (" + std::string(to_string(compare_builds(game.build_id, server_build))) + ")";
}

// Each line is indented by two spaces under its heading; an empty list prints a single "none".
void add_lines(std::string& report, const std::vector<std::string>& lines)
{
    if (lines.empty()) {
        report += "  none\n";
        return;
    }
    // Log lines were cut already, their "…" included.
    for (const auto& line : lines)
        report += "  " + text::single_line(line, max_log_line_length + 1) + "\n";
}

void add_last_run(std::string& report, const std::optional<LastRun>& last_run)
{
    const std::string log_name = "BepInEx/LogOutput.log";
    if (!last_run) {
        report += "Last game: no " + log_name + " in the game folder\n";
        return;
    }
    const LogFindings& log = last_run->findings;
    report += "Last game: " + log_name + " written "
        + (last_run->log_time ? iso8601_utc(*last_run->log_time) : std::string("at an unknown time"));
    if (last_run->before_install)
        report += ", before the last install";
    // still_starting takes precedence over mod_loaded: a game that is still loading plug-ins has
    // not yet told whether the mod loaded.
    const std::string_view loaded = last_run->still_starting ? "not known yet, the game is starting"
        : log.mod_loaded                                       ? "loaded"
                                                               : "not loaded";
    report += "; co-op mod " + std::string(loaded) + "\n";
    report += "BepInEx in the log: " + (log.bepinex_version ? field(*log.bepinex_version) : "not named") + "\n";
    std::string plugins;
    for (const auto& plugin : log.plugins)
        plugins += (plugins.empty() ? "" : ", ") + field(plugin.name) + (plugin.version.empty() ? "" : " " + field(plugin.version));
    report += "Plug-ins loading: " + (plugins.empty() ? std::string("none") : plugins) + "\n";
    report += "Start-up lines:\n";
    add_lines(report, log.startup_lines);
    report += "Error lines:\n";
    add_lines(report, log.errors);
}

// Last, since it is the longest part and the newest lines matter most.
void add_companion_log(std::string& report, const std::vector<std::string>& lines)
{
    report += "Companion log (last " + std::to_string(support_report_log_lines) + " lines):\n";
    add_lines(report, lines);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// What may follow a folder's name in text: a separator, or the end of the
// path (white space, quotes, brackets, punctuation that ends a sentence).
bool ends_a_path_name(std::string_view text, std::size_t at)
{
    // The end of the text also ends a name.
    if (at >= text.size())
        return true;
    constexpr std::string_view enders = "/\\ \t\r\n\"'`)]}>,;:";
    // A sentence mark ends a name only before a space, a line break or the end of the text, so
    // "name." before a space ends at "name", while "name.old" is a different name.
    return enders.find(text[at]) != std::string_view::npos
        || ((text[at] == '.' || text[at] == '!' || text[at] == '?')
            && (at + 1 == text.size() || text[at + 1] == ' ' || text[at + 1] == '\n'));
}

// The folders whose next component names a user: /home/<user>,
// C:\Users\<user> (and a Wine prefix's drive_c/users/<user>), Documents and
// Settings\<user>, /media/<user> and /run/media/<user>. Anywhere else a
// folder that happens to be called like the user (Steam, common, games) is
// just a folder.
constexpr std::array<std::string_view, 4> user_parents = { "home", "users", "documents and settings", "media" };

// Whether the component starting at `at`, right after a separator, is one
// that names a user.
bool names_a_user_here(std::string_view text, std::size_t at)
{
    // A component at the start of the text, or not right after a separator, never names a user.
    // Otherwise the parent folder is read back from that separator: for "/home/sam/x" with `at` on
    // "sam" the parent is "home" and the check passes, while for "/games/sam" it fails.
    if (at == 0 || !is_separator(text[at - 1]))
        return false;
    const std::size_t end = at - 1;
    std::size_t begin = end;
    while (begin > 0 && !is_separator(text[begin - 1]))
        --begin;
    const std::string_view parent = text.substr(begin, end - begin);
    return std::ranges::any_of(user_parents, [&](std::string_view known) { return text::iequals_ascii(parent, known); });
}

// How long the user's component at `at` is when it is the name (ASCII letter
// case ignored) or its 8.3 short form ("ADALOV~1"), else 0.
std::size_t user_component_length(std::string_view text, std::size_t at, std::string_view name,
    std::string_view short_stem)
{
    // The full name must end where a path name may end, so the user "sam" does not match
    // "/home/samuel".
    if (at + name.size() <= text.size() && text::iequals_ascii(text.substr(at, name.size()), name)
        && ends_a_path_name(text, at + name.size()))
        return name.size();
    // The short form needs the stem, a "~", at least one digit and then a path end: with the stem
    // "ADALOV", "ADALOV~1" gives 8, while "ADALOV~" alone or "ADALOV~1x" gives 0.
    if (short_stem.empty() || at + short_stem.size() + 1 >= text.size()
        || !text::iequals_ascii(text.substr(at, short_stem.size()), short_stem) || text[at + short_stem.size()] != '~')
        return 0;
    std::size_t end = at + short_stem.size() + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return end > at + short_stem.size() + 1 && ends_a_path_name(text, end) ? end - at : 0;
}

// Replaces every occurrence of `form` (ASCII letter case ignored) that ends
// where a path name may end.
std::string replace_path(std::string_view text, std::string_view form, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Matching goes from left to right and jumps past each replacement, so matches never
        // overlap. The form must end where a path name may end, so a home of "/home/sam" leaves
        // "/home/samuel" alone.
        if (i + form.size() <= text.size() && text::iequals_ascii(text.substr(i, form.size()), form)
            && ends_a_path_name(text, i + form.size())) {
            out += replacement;
            i += form.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string replace_user_components(std::string_view text, std::string_view name)
{
    // Windows makes a short name of the first six letters of a long one,
    // spaces and dots left out.
    std::string short_stem;
    for (char c : name) {
        if (c != ' ' && c != '.')
            short_stem += c;
    }
    // A stem longer than six letters is cut to six, and a shorter one is dropped when the name
    // itself is at most eight characters with no space or dot. For example, "Sam Smith" gives
    // "SamSmi", "a.b" gives "ab", and "sam" gives no stem, so only its full form is looked for.
    if (short_stem.size() > 6)
        short_stem.resize(6);
    else if (name.size() <= 8 && name.find_first_of(" .") == std::string_view::npos)
        short_stem.clear();
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Only a component right after a folder that holds users is tested, so the same name
        // elsewhere stays: for a user "games", "/home/games/x/games" becomes
        // "/home/<user>/x/games".
        const std::size_t length = names_a_user_here(text, i) ? user_component_length(text, i, name, short_stem) : 0;
        if (length > 0) {
            out += "<user>";
            i += length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// As a file:// address writes a path: bytes other than letters, digits
// and "-._~/:" as %XX.
std::string percent_encoded(std::string_view text)
{
    // Every byte that is not kept becomes "%" and two upper-case hex digits, so a space becomes
    // "%20"; a UTF-8 name is encoded byte by byte.
    constexpr std::string_view kept = "-._~/:";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || kept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            constexpr std::string_view digits = "0123456789ABCDEF";
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

bool is_mail_local(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("._%+-").find(c) != std::string_view::npos;
}

bool is_mail_domain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Every e-mail address (name@host.tld, the last label two letters or more)
// written as "<e-mail>".
std::string hide_mail_addresses(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        // An "@" inside an address that has already been replaced is passed over.
        if (at < copied)
            continue;
        std::size_t begin = at;
        // The local part is searched back only as far as the text copied so far, never into an
        // earlier replacement.
        while (begin > copied && is_mail_local(text[begin - 1]))
            --begin;
        std::size_t end = at + 1;
        while (end < text.size() && is_mail_domain(text[end]))
            ++end;
        while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-'))
            --end;
        const std::string_view domain = text.substr(at + 1, end - at - 1);
        const std::size_t dot = domain.rfind('.');
        const bool looks_like_mail = begin < at && dot != std::string_view::npos && dot > 0
            && domain.size() - dot - 1 >= 2
            && std::ranges::all_of(domain.substr(dot + 1), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
               });
        if (!looks_like_mail)
            continue;
        out.append(text.substr(copied, begin - copied));
        out += "<e-mail>";
        // The search goes on right after the address, and the text up to `copied` is already in
        // `out`.
        copied = end;
        at = end - 1;
    }
    out.append(text.substr(copied));
    return out;
}

}

SupportFacts gather_support_facts(const std::optional<std::string>& game_dir_argument, const ServiceConfig& service,
    const CompanionLog& log)
{
    // The two questions to the service may each take up to their time
    // limit; asked together, the report waits for the slower one only.
    auto server = std::async(std::launch::async, [service] { return fetch_server_status(service); });
    auto latest = std::async(std::launch::async, [service] { return fetch_latest_mod(service); });
    // The game folder is read on this thread while both answers are still pending.
    auto game = game_facts(game_dir_argument);
    return SupportFacts {
        .companion_version = std::string(app_config::version),
        .system = platform::system_description(),
        .game = std::move(game),
        .server = server.get(),
        .latest = latest.get(),
        .companion_log = log.last_lines(support_report_log_lines),
    };
}

std::string support_report_text(const SupportFacts& facts)
{
    std::string report = "HOLLOWMERE Companion support report\n";
    report += "Companion: v" + field(facts.companion_version) + " on " + field(facts.system) + "\n";
    report += std::string("Releases: ")
        + (facts.releases_signed ? "signed (every download checked against the release keys)"
                                 : "not signed (size and SHA-256 from the service only)")
        + "\n";
    report += "Server: " + server_line(facts.server) + "\n";
    // Without a usable folder, the report tells why, shows the mod as not installed next to the
    // latest version, and goes straight on to the companion log.
    if (!facts.game) {
        report += "Game folder: " + text::single_line(facts.game.error(), max_path_characters) + "\n";
        report += "Co-op mod: " + mod_line(InstalledMod {}, facts.latest) + "\n";
        add_companion_log(report, facts.companion_log);
        return report;
    }
    const GameFacts& game = *facts.game;
    report += "Game folder: " + text::single_line(platform::path_utf8(game.game_dir), max_path_characters) + "\n";
    report += "Game build: " + builds_line(game, facts.server) + "\n";
    report += "Game running: " + yes_no(game.running) + "\n";
    report += "BepInEx: " + bepinex_line(game.bepinex) + "\n";
    report += "Co-op mod: " + mod_line(game.installed, facts.latest) + "\n";
    report += "HollowmereFixes: " + std::string(game.installed.fixes_present ? "present" : "missing") + "\n";
    report += "Other plug-ins: " + plugins_line(game.extra_plugins) + "\n";
    add_last_run(report, game.last_run);
    add_companion_log(report, facts.companion_log);
    return report;
}

// Collects the home folder without its trailing separators, the home folder's last component, and
// the USER, USERNAME and LOGNAME variables, repeats included; hide_personal_names passes over the
// unusable ones.
PersonalNames this_users_names()
{
    PersonalNames names;
    if (auto home = platform::home_dir()) {
        names.home = platform::path_utf8(*home);
        // The size check keeps a root "/" from being emptied.
        while (names.home.size() > 1 && is_separator(names.home.back()))
            names.home.pop_back();
        names.user_names.push_back(platform::path_utf8(home->filename()));
    }
    for (const char* variable : { "USER", "USERNAME", "LOGNAME" }) {
        if (auto name = platform::env(variable))
            names.user_names.push_back(*name);
    }
    return names;
}

std::string hide_personal_names(std::string_view text, const PersonalNames& names)
{
    std::string out = hide_mail_addresses(text);
    // A home at the root of the file system would hide every path.
    const bool usable_home = names.home.size() > 3;
    if (usable_home) {
        std::vector<std::string> forms { names.home };
        std::string other_slashes = names.home;
        // The other-slash form swaps every slash for the kind the home does not start with:
        // "/home/sam" gives "Z:\home\sam", and "C:\Users\sam" gives "C:/Users/sam".
        std::ranges::replace(other_slashes, names.home.front() == '/' ? '/' : '\\', names.home.front() == '/' ? '\\' : '/');
        // Wine shows the Linux root as drive Z:, with backslashes.
        if (names.home.front() == '/')
            forms.push_back("Z:" + other_slashes);
        else
            forms.push_back(other_slashes);
        // A file:// address writes it with forward slashes, percent-encoded.
        forms.push_back(percent_encoded(names.home.front() == '/' ? names.home : other_slashes));
        // The home is replaced before the user names, so its component is already "~" by the time
        // the user-name pass below runs.
        for (const auto& form : forms)
            out = replace_path(out, form, "~");
    }
    for (const auto& user : names.user_names) {
        // A name holding a separator cannot be a single path component, and an empty name, "." and
        // ".." are passed over as well.
        if (user.empty() || user == "." || user == ".." || user.find_first_of("/\\") != std::string::npos)
            continue;
        out = replace_user_components(out, user);
        if (const std::string encoded = percent_encoded(user); encoded != user)
            out = replace_user_components(out, encoded);
    }
    return out;
}

}
