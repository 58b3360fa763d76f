#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "errors/command_error.hpp"
#include "json/json.hpp"

namespace hm {

class AppHandle;

// Under Steam's Proton the game runs in Wine, which loads its own built-in
// winhttp.dll unless told to prefer the one in the game folder: BepInEx's
// proxy then never loads and the co-op mod silently does nothing. Wine is
// told so either in the game's prefix (user.reg) or through the game's Steam
// launch options.

// Where the override that makes Wine prefer the game's winhttp.dll was found.
// Unclear: the prefix does not have it, and the launch options have the
// shell run something to decide, so whether they set it is not known.
enum class WinhttpOverride { Prefix, LaunchOptions, Unclear, Missing };

struct ProtonStatus {
    WinhttpOverride winhttp_override = WinhttpOverride::Missing;
    // The prefix has been made: Proton makes it when it first starts the game.
    bool prefix_exists = false;
    std::filesystem::path prefix;

    bool override_in_effect() const
    {
        return winhttp_override == WinhttpOverride::Prefix || winhttp_override == WinhttpOverride::LaunchOptions;
    }
    Json to_json() const;
};

// What the fix did to the prefix's registry file.
struct ProtonFix {
    std::filesystem::path user_reg;
    bool changed = false;
    Json to_json() const;
};

// The text players put in the game's Steam launch options instead.
inline constexpr std::string_view proton_launch_options = "WINEDLLOVERRIDES=\"winhttp=n,b\" %command%";

// The Proton side of the loader's health in the game's prefix, read afresh.
// Never fails: what cannot be read counts as absent. Wine's decision is
// followed: the game's WINEDLLOVERRIDES from its launch options comes before
// the prefix, and any Steam account under the machine's Steam roots may be
// the one that plays.
ProtonStatus proton_status_in(const std::filesystem::path& prefix);

// Sets winhttp to "native,builtin" in the prefix's user.reg, changing nothing
// when the prefix already prefers the native DLL. Refused while a Wine
// server serves the prefix: it would write its own registry back when it
// ends. Only the bytes of that one value change (or one line is added); a
// linked user.reg is changed where it leads, and the file keeps its access
// rights. The file is replaced atomically; the first change keeps the
// original beside it, and the fix does not go on without that copy.
// Steam's own files are never written: Steam rewrites them when it exits.
std::expected<ProtonFix, CommandError> fix_proton_prefix(AppHandle& app, const std::filesystem::path& prefix);

}
