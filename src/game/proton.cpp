#include "game/proton.hpp"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "commands/progress_log.hpp"
#include "commands/write_atomic.hpp"
#include "errors/try.hpp"
#include "game/game_location.hpp"
#include "game/launch_options.hpp"
#include "game/wine_overrides.hpp"
#include "platform/input_file.hpp"
#include "platform/wine_host.hpp"
#include "steam/discovery.hpp"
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

bool prefix_prefers_native_winhttp(const fs::path& user_reg)
{
    if (!is_file(user_reg))
        return false;
    auto text = read_whole_file(user_reg);
    return text && registry_prefers_native_winhttp(*text);
}

bool account_prefers_native_winhttp(const fs::path& localconfig)
{
    if (!is_file(localconfig))
        return false;
    auto text = read_whole_file(localconfig);
    // Most accounts override nothing: their file, often megabytes, is only
    // searched, never checked as UTF-8 or parsed.
    if (!text || text->find(overrides_variable) == std::string::npos || !text::is_valid_utf8(*text))
        return false;
    auto tree = parse_kv(*text);
    if (!tree)
        return false;
    const std::string app_id = std::to_string(GAME_APP_ID);
    const KvValue* value = &*tree;
    for (std::string_view key : { std::string_view("UserLocalConfigStore"), std::string_view("Software"),
             std::string_view("Valve"), std::string_view("Steam"), std::string_view("apps"), std::string_view(app_id),
             std::string_view("LaunchOptions") }) {
        value = value->get(key);
        if (!value)
            return false;
    }
    if (!value->is_text())
        return false;
    auto overrides = launch_options_env(value->as_text(), overrides_variable);
    if (!overrides)
        return false;
    auto order = env_dll_override(*overrides, winhttp);
    return order && prefers_native(*order);
}

// Whether the game's launch options under any Steam account of the roots
// have Wine prefer the native winhttp.dll.
bool launch_options_prefer_native_winhttp(const std::vector<fs::path>& steam_roots)
{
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
            if (account_prefers_native_winhttp(it->path() / "config" / "localconfig.vdf"))
                return true;
        }
    }
    return false;
}

ProtonStatus proton_status_of(const fs::path& prefix, const std::vector<fs::path>& steam_roots)
{
    ProtonStatus status;
    status.prefix = prefix;
    const fs::path user_reg = prefix / "user.reg";
    status.prefix_exists = is_file(user_reg);
    // The prefix first: once fixed, Steam's files need not be read at all.
    if (status.prefix_exists && prefix_prefers_native_winhttp(user_reg))
        status.winhttp_override = WinhttpOverride::Prefix;
    else if (launch_options_prefer_native_winhttp(steam_roots))
        status.winhttp_override = WinhttpOverride::LaunchOptions;
    return status;
}

std::int64_t now_unix_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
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

std::optional<fs::path> proton_prefix(const fs::path& game_dir)
{
    if (!platform::windows_programs_run_through_wine())
        return std::nullopt;
    auto location = locate_from_folder(game_dir);
    if (!location || !location->library_path)
        return std::nullopt;
    auto steamapps = find_steamapps(*location->library_path);
    if (!steamapps)
        return std::nullopt;
    return *steamapps / "compatdata" / std::to_string(GAME_APP_ID) / "pfx";
}

std::optional<ProtonStatus> proton_status(const fs::path& game_dir)
{
    auto prefix = proton_prefix(game_dir);
    if (!prefix)
        return std::nullopt;
    return proton_status_of(*prefix, normalize_dirs(steam_root_candidates()));
}

std::expected<ProtonFix, CommandError> fix_proton(AppHandle& app, const fs::path& game_dir)
{
    auto prefix = proton_prefix(game_dir);
    if (!prefix)
        return std::unexpected(CommandError::invalid_input("Graveyard Keeper 2 does not run through Proton here"));
    const fs::path user_reg = *prefix / "user.reg";
    if (!is_file(user_reg))
        return std::unexpected(CommandError::proton_override(
            "the game has no Proton prefix yet; start Graveyard Keeper 2 once through Steam, then try again, or set "
            "its Steam launch options to "
            + std::string(proton_launch_options)));

    auto original = read_whole_file(user_reg);
    if (!original)
        return std::unexpected(CommandError::io("reading " + user_reg.string(), original.error()));
    if (registry_prefers_native_winhttp(*original))
        return ProtonFix { .user_reg = user_reg, .changed = false };

    auto updated = with_dll_override(*original, winhttp, native_then_builtin, now_unix_seconds());
    if (!updated)
        return std::unexpected(CommandError::io("reading " + user_reg.string(), SystemError::custom(updated.error())));

    // The file as it was before the companion first touched it; later fixes keep it.
    fs::path backup = user_reg;
    backup += backup_suffix;
    std::error_code ec;
    if (fs::symlink_status(backup, ec).type() == fs::file_type::not_found)
        HM_TRY_VOID(write_atomic(backup, *original));
    HM_TRY_VOID(write_atomic(user_reg, *updated));
    log_line(app, "Proton set to load the game's winhttp.dll");
    return ProtonFix { .user_reg = user_reg, .changed = true };
}

}
