#include "game/support_report.hpp"

#include <algorithm>
#include <future>

#include "commands/app_config.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/system_description.hpp"
#include "service/build_comparison.hpp"
#include "text/text.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

std::string yes_no(bool value) { return value ? "yes" : "no"; }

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
        line = "installed " + installed.version.value_or("(unknown version)");
    line += latest ? ", latest " + latest->version : ", latest unknown (" + latest.error().message() + ")";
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
        line += plugin.rel + (plugin.broken ? " (known to break the game)" : "");
    }
    return line;
}

std::string server_line(const std::expected<ServerStatus, CommandError>& server)
{
    if (!server)
        return "no answer (" + server.error().message() + ")";
    if (!server->online)
        return "offline";
    std::string line = "online, " + std::to_string(server->names.size()) + " of "
        + std::to_string(server->max_players.value_or(6)) + " on watch";
    if (server->game)
        line += ", game " + *server->game;
    return line;
}

std::string builds_line(const GameFacts& game, const std::expected<ServerStatus, CommandError>& server)
{
    std::optional<std::uint64_t> server_build;
    if (server && server->steam_build && *server->steam_build != 0)
        server_build = server->steam_build;
    std::string line = game.build_id.value_or("unknown");
    line += ", server " + (server_build ? std::to_string(*server_build) : std::string("unknown"));
    return line + " (" + std::string(to_string(compare_builds(game.build_id, server_build))) + ")";
}

void add_lines(std::string& report, const std::vector<std::string>& lines)
{
    if (lines.empty()) {
        report += "  none\n";
        return;
    }
    for (const auto& line : lines)
        report += "  " + line + "\n";
}

void add_last_run(std::string& report, const std::optional<LastRun>& last_run)
{
    const std::string log_name = "BepInEx/LogOutput.log";
    if (!last_run) {
        report += "Last game: no " + log_name + " in the game folder\n";
        return;
    }
    const LogFindings& log = last_run->findings;
    report += "Last game: " + log_name + " written " + iso8601_utc(last_run->log_time);
    if (last_run->before_install)
        report += ", before the last install";
    report += "; co-op mod " + std::string(log.mod_loaded ? "loaded" : "not loaded") + "\n";
    report += "BepInEx in the log: " + log.bepinex_version.value_or("not named") + "\n";
    std::string plugins;
    for (const auto& plugin : log.plugins)
        plugins += (plugins.empty() ? "" : ", ") + plugin.name + (plugin.version.empty() ? "" : " " + plugin.version);
    report += "Plug-ins loading: " + (plugins.empty() ? std::string("none") : plugins) + "\n";
    report += "Start-up lines:\n";
    add_lines(report, log.startup_lines);
    report += "Error lines:\n";
    add_lines(report, log.errors);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// What may follow a folder's name in text: a separator, or the end of the
// path (white space, quotes, brackets, punctuation that ends a sentence).
bool ends_a_path_name(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return true;
    constexpr std::string_view enders = "/\\ \t\r\n\"'`)]}>,;:";
    return enders.find(text[at]) != std::string_view::npos
        || ((text[at] == '.' || text[at] == '!' || text[at] == '?')
            && (at + 1 == text.size() || text[at + 1] == ' ' || text[at + 1] == '\n'));
}

// Replaces every occurrence of `name` (ASCII letter case ignored) that ends
// where a path name may end, and, with `component_only`, that also begins
// right after a separator.
std::string replace_names(std::string_view text, std::string_view name, std::string_view replacement,
    bool component_only)
{
    if (name.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const bool fits = i + name.size() <= text.size() && text::iequals_ascii(text.substr(i, name.size()), name)
            && ends_a_path_name(text, i + name.size()) && (!component_only || (i > 0 && is_separator(text[i - 1])));
        if (fits) {
            out += replacement;
            i += name.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

}

SupportFacts gather_support_facts(const std::optional<std::string>& game_dir_argument, const ServiceConfig& service)
{
    // The two questions to the service may each take up to their time
    // limit; asked together, the report waits for the slower one only.
    auto server = std::async(std::launch::async, [service] { return fetch_server_status(service); });
    auto latest = std::async(std::launch::async, [service] { return fetch_latest_mod(service); });
    auto game = game_facts(game_dir_argument);
    return SupportFacts {
        .companion_version = std::string(app_config::version),
        .system = platform::system_description(),
        .game = std::move(game),
        .server = server.get(),
        .latest = latest.get(),
        .releases_signed = service.requires_signatures(),
    };
}

std::string support_report_text(const SupportFacts& facts)
{
    std::string report = "HOLLOWMERE Companion support report\n";
    report += "Companion: v" + facts.companion_version + " on " + facts.system + "\n";
    report += std::string("Releases: ")
        + (facts.releases_signed ? "signed (every download checked against the release keys)"
                                 : "not signed (size and SHA-256 from the service only)")
        + "\n";
    report += "Server: " + server_line(facts.server) + "\n";
    if (!facts.game) {
        report += "Game folder: " + facts.game.error() + "\n";
        report += "Co-op mod: " + mod_line(InstalledMod {}, facts.latest) + "\n";
        return report;
    }
    const GameFacts& game = *facts.game;
    report += "Game folder: " + platform::path_utf8(game.game_dir) + "\n";
    report += "Game build: " + builds_line(game, facts.server) + "\n";
    report += "Game running: " + yes_no(game.running) + "\n";
    report += "BepInEx: " + bepinex_line(game.bepinex) + "\n";
    report += "Co-op mod: " + mod_line(game.installed, facts.latest) + "\n";
    report += "HollowmereFixes: " + std::string(game.installed.fixes_present ? "present" : "missing") + "\n";
    report += "Other plug-ins: " + plugins_line(game.extra_plugins) + "\n";
    add_last_run(report, game.last_run);
    return report;
}

PersonalNames this_users_names()
{
    PersonalNames names;
    if (auto home = platform::home_dir()) {
        names.home = platform::path_utf8(*home);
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
    std::string out(text);
    // A home at the root of the file system would hide every path.
    const bool usable_home = names.home.size() > 3;
    if (usable_home) {
        std::vector<std::string> forms { names.home };
        std::string other_slashes = names.home;
        std::ranges::replace(other_slashes, names.home.front() == '/' ? '/' : '\\', names.home.front() == '/' ? '\\' : '/');
        // Wine shows the Linux root as drive Z:, with backslashes.
        if (names.home.front() == '/')
            forms.push_back("Z:" + other_slashes);
        else
            forms.push_back(other_slashes);
        for (const auto& form : forms)
            out = replace_names(out, form, "~", false);
    }
    for (const auto& user : names.user_names) {
        if (user.empty() || user == "." || user == ".." || user.find_first_of("/\\") != std::string::npos)
            continue;
        out = replace_names(out, user, "<user>", true);
    }
    return out;
}

}
