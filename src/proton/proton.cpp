#include "proton/proton.hpp"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "commands/progress_log.hpp"
#include "commands/write_atomic.hpp"
#include "errors/try.hpp"
#include "platform/fs.hpp"
#include "platform/input_file.hpp"
#include "platform/wine_host.hpp"
#include "proton/launch_options.hpp"
#include "proton/wine_overrides.hpp"
#include "steam/discovery.hpp"
#include "steam/game_app.hpp"
#include "steam/kv.hpp"
#include "steam/steam_sources.hpp"
#include "text/text.hpp"

namespace hm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view winhttp = "winhttp";
constexpr std::string_view native_then_builtin = "native,builtin";
constexpr std::string_view overrides_variable = "WINEDLLOVERRIDES";
constexpr std::string_view backup_suffix = ".hollowmere-backup";

std::string_view override_name(WinhttpOverride found)
{
    switch (found) {
    case WinhttpOverride::Prefix: return "prefix";
    case WinhttpOverride::LaunchOptions: return "launch_options";
    case WinhttpOverride::Unclear: return "unclear";
    case WinhttpOverride::Missing: return "missing";
    }
    return "missing";
}

// Only regular files: a pipe or device of that name could block the reader.
bool is_file(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::expected<std::string, SystemError> read_whole_file(const fs::path& path)
{
    auto file = platform::InputFile::open(path);
    if (!file)
        return std::unexpected(file.error());
    std::string content;
    // Read straight into a string of the file's size: a long-used prefix's
    // registry is tens of megabytes.
    if (auto size = file->size(); size && *size < content.max_size())
        content.reserve(static_cast<std::size_t>(*size) + 1);
    std::array<std::byte, 65536> buffer;
    for (;;) {
        auto got = file->read(buffer);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            return content;
        content.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

bool registry_prefers_native_winhttp(std::string_view registry_text)
{
    auto order = registry_dll_override(registry_text, winhttp);
    return order && prefers_native(*order);
}

using AccountOverrides = std::expected<std::optional<std::string>, LaunchOptionsUnclear>;

// The WINEDLLOVERRIDES that an account's launch options give the game;
// empty when they give none or cannot be read, unclear when only running
// the shell would tell.
AccountOverrides account_overrides(const fs::path& localconfig)
{
    if (!is_file(localconfig))
        return std::nullopt;
    auto text = read_whole_file(localconfig);
    // Most accounts override nothing: their file, often megabytes, is only
    // searched, never parsed. Steam writes what it was given byte for byte
    // (a friend's name need not be UTF-8), so the bytes are not checked.
    if (!text || text->find(overrides_variable) == std::string::npos)
        return std::nullopt;
    auto tree = parse_kv(*text);
    if (!tree)
        return std::nullopt;
    const std::string app_id = std::to_string(GAME_APP_ID);
    const KvValue* value = &*tree;
    for (std::string_view key : { std::string_view("UserLocalConfigStore"), std::string_view("Software"),
             std::string_view("Valve"), std::string_view("Steam"), std::string_view("apps"), std::string_view(app_id),
             std::string_view("LaunchOptions") }) {
        value = value->get(key);
        if (!value)
            return std::nullopt;
    }
    if (!value->is_text())
        return std::nullopt;
    return launch_options_env(value->as_text(), overrides_variable);
}

// The localconfig.vdf of every Steam account under the roots.
std::vector<fs::path> account_configs(const std::vector<fs::path>& steam_roots)
{
    std::vector<fs::path> configs;
    for (const auto& root : steam_roots) {
        std::error_code ec;
        fs::directory_iterator it(root / "userdata", ec);
        if (ec)
            continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            // Each account's folder is named by its 32-bit account id.
            if (!text::parse_unsigned_decimal(it->path().filename().string(), 0xFFFFFFFFu))
                continue;
            configs.push_back(it->path() / "config" / "localconfig.vdf");
        }
    }
    return configs;
}

// Wine asks WINEDLLOVERRIDES before the registry, so the prefix counts
// only for an account whose launch options leave winhttp to it, and an
// account's launch options only where they name winhttp before the
// registry's own answer. Any account on the machine may be the one that
// plays; with none, the prefix alone decides.
WinhttpOverride winhttp_override(const DllOverridesInRegistry& registry, const std::vector<fs::path>& accounts)
{
    auto decided = [&](const AccountOverrides& overrides) {
        if (!overrides) {
            // The prefix's own answer is all that can be told; the launch
            // options most likely leave winhttp to it.
            const WineLoadOrder order = wine_load_order(registry, std::nullopt, winhttp);
            return order.prefers_native() ? WinhttpOverride::Prefix : WinhttpOverride::Unclear;
        }
        const WineLoadOrder order = wine_load_order(registry, *overrides, winhttp);
        if (!order.prefers_native())
            return WinhttpOverride::Missing;
        return order.source == LoadOrderSource::Registry ? WinhttpOverride::Prefix : WinhttpOverride::LaunchOptions;
    };
    if (accounts.empty())
        return decided(AccountOverrides(std::nullopt));
    WinhttpOverride found = WinhttpOverride::Missing;
    for (const auto& localconfig : accounts) {
        const WinhttpOverride account = decided(account_overrides(localconfig));
        // The prefix first: once it answers, the other accounts' files
        // need not be read.
        if (account == WinhttpOverride::Prefix)
            return account;
        if (account == WinhttpOverride::LaunchOptions
            || (account == WinhttpOverride::Unclear && found == WinhttpOverride::Missing))
            found = account;
    }
    return found;
}

ProtonStatus proton_status_of(const fs::path& prefix, const std::vector<fs::path>& steam_roots)
{
    ProtonStatus status;
    status.prefix = prefix;
    const fs::path user_reg = prefix / "user.reg";
    status.prefix_exists = is_file(user_reg);
    DllOverridesInRegistry registry;
    if (status.prefix_exists) {
        if (auto text = read_whole_file(user_reg))
            registry = game_dll_overrides(*text, winhttp);
    }
    status.winhttp_override = winhttp_override(registry, account_configs(steam_roots));
    return status;
}

std::int64_t now_unix_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CommandError wine_server_running()
{
    return CommandError::proton_override(
        "Wine is still running in the game's Proton prefix and would undo the change when it ends; close the game "
        "and any Steam tool still running for it, then try again");
}

// Keeps the registry file as it was before the companion first changed it;
// a later fix leaves that copy alone. Anything but a file under the name is
// not such a copy, and the fix does not go on without one.
std::expected<void, CommandError> keep_original_once(const fs::path& user_reg, const fs::path& original_file,
    std::string_view original)
{
    fs::path backup = user_reg;
    backup += backup_suffix;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(backup, ec);
    const std::string context = "keeping the original " + user_reg.string() + " as " + backup.string();
    if (ec && status.type() != fs::file_type::not_found)
        return std::unexpected(CommandError::io(context, SystemError::from_error_code(ec)));
    auto in_the_way = [&](std::string_view what) {
        return std::unexpected(CommandError::io(context,
            SystemError::custom(std::string(what) + " is in the way; move it away, then try again")));
    };
    switch (status.type()) {
    case fs::file_type::not_found:
        return write_atomic(backup, { original }, original_file);
    case fs::file_type::regular:
        return {};
    case fs::file_type::directory:
        return in_the_way("a folder");
    case fs::file_type::symlink:
        return in_the_way("a link");
    default:
        return in_the_way("something other than a file");
    }
}

}

Json ProtonStatus::to_json() const
{
    Json j = Json::object();
    j["override"] = std::string(override_name(winhttp_override));
    j["prefix_exists"] = prefix_exists;
    j["prefix"] = prefix.string();
    j["launch_options"] = std::string(proton_launch_options);
    return j;
}

Json ProtonFix::to_json() const
{
    Json j = Json::object();
    j["user_reg"] = user_reg.string();
    j["changed"] = changed;
    return j;
}

ProtonStatus proton_status_in(const fs::path& prefix)
{
    return proton_status_of(prefix, normalize_dirs(steam_root_candidates()));
}

std::expected<ProtonFix, CommandError> fix_proton_prefix(AppHandle& app, const fs::path& prefix)
{
    const fs::path user_reg = prefix / "user.reg";
    if (!is_file(user_reg))
        return std::unexpected(CommandError::proton_override(
            "the game has no Proton prefix yet; start Graveyard Keeper 2 once through Steam, then try again, or set "
            "its Steam launch options to "
            + std::string(proton_launch_options)));

    // A Wine server still serving the prefix would write its registry back
    // when it ends. While the hold lasts none can start.
    auto hold = platform::hold_wine_prefix(prefix);
    if (!hold)
        return std::unexpected(wine_server_running());

    // A linked user.reg is changed where it leads, and stays a link.
    auto file = platform::canonical_path(user_reg);
    if (!file)
        return std::unexpected(CommandError::io("reading " + user_reg.string(),
            SystemError::custom("the file could not be found where its link leads")));
    auto original = read_whole_file(*file);
    if (!original)
        return std::unexpected(CommandError::io("reading " + user_reg.string(), original.error()));
    if (registry_prefers_native_winhttp(*original))
        return ProtonFix { .user_reg = user_reg, .changed = false };

    auto edit = dll_override_edit(*original, winhttp, native_then_builtin, now_unix_seconds());
    if (!edit)
        return std::unexpected(CommandError::io("reading " + user_reg.string(), SystemError::custom(edit.error())));

    HM_TRY_VOID(keep_original_once(user_reg, *file, *original));
    // Every other byte stays: the file is written as the original around the edit.
    const std::string_view text = *original;
    HM_TRY_VOID(write_atomic(*file,
        { text.substr(0, edit->begin), edit->replacement, text.substr(edit->end) }, *file));
    if (hold->server_started())
        return std::unexpected(wine_server_running());
    log_line(app, "Proton set to load the game's winhttp.dll");
    return ProtonFix { .user_reg = user_reg, .changed = true };
}

}
