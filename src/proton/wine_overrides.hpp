#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "proton/wine_registry.hpp"

namespace hm {

// Wine decides per DLL whether to load its own built-in copy or the native
// one beside the program. These read that choice where Wine reads it (the
// WINEDLLOVERRIDES variable and a prefix's registry file, user.reg) and set
// it in the registry file.
//
// For a DLL found beside the program Wine asks, in this order, until one
// answers: WINEDLLOVERRIDES for "*name", the program's AppDefaults key for
// "*name", the global DllOverrides key for "*name", then the same three for
// "name". Without an answer it loads its built-in copy.

// Whether a load order such as "native,builtin", "n,b" or "native" tries the
// native DLL first. Wine reads only the first letter of each word; the first
// "n" or "b" decides, and an order naming neither disables the DLL.
bool prefers_native(std::string_view load_order);

// The load order that the registry file gives the DLL (its name without
// ".dll", ASCII case ignored) loaded by the game's executable, asking the
// registry's places in Wine's order. Empty when none answers.
std::optional<std::string> registry_dll_override(std::string_view registry_text, std::string_view dll);

// The load order that a WINEDLLOVERRIDES value ("winhttp,version=n,b;d3d11=b")
// gives the module name (such as "winhttp" or "*winhttp"), read as Wine
// reads it: entries split at ";", the names before "=" split at ",", blanks
// and tabs, a ".dll" ending dropped from each, letter case ignored, and the
// last entry for a name wins. Empty when it names the module nowhere.
std::optional<std::string> env_dll_override(std::string_view overrides, std::string_view module);

// Who gave Wine the load order it uses for a DLL.
enum class LoadOrderSource { Environment, Registry, WineDefault };

struct WineLoadOrder {
    LoadOrderSource source = LoadOrderSource::WineDefault;
    std::string order; // empty for Wine's default, which is built-in
    bool prefers_native() const { return source != LoadOrderSource::WineDefault && hm::prefers_native(order); }
};

// Wine's decision for the DLL beside the game's executable, from the
// registry's values (read for that DLL and executable) and the game's
// WINEDLLOVERRIDES, if it has one.
WineLoadOrder wine_load_order(const DllOverridesInRegistry& registry, const std::optional<std::string>& overrides,
    std::string_view dll);

// The registry values of the DLL loaded by the game's executable.
DllOverridesInRegistry game_dll_overrides(std::string_view registry_text, std::string_view dll);

// One change to a text: the bytes [begin, end) become the replacement.
struct TextEdit {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string replacement;
};

// The edit that has the registry file give the DLL the load order: the data
// of the value that answers today is replaced (its name, its line's other
// bytes and line break stay); without one, a value is added at the end of
// the global DllOverrides key, whose section is added at the end of the file
// when missing, stamped with the given time as Wine stamps its keys. Fails
// with a reason when the text is not a Wine registry file.
std::expected<TextEdit, std::string> dll_override_edit(std::string_view registry_text, std::string_view dll,
    std::string_view load_order, std::int64_t unix_seconds);

// The text with that edit made.
std::expected<std::string, std::string> with_dll_override(std::string_view registry_text, std::string_view dll,
    std::string_view load_order, std::int64_t unix_seconds);

}
