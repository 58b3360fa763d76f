#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hm {

// A Wine registry file (a prefix's user.reg) read the way Wine's registry
// loader reads it, for the values that choose how one DLL is loaded. Wine
// writes these files in one shape, but players edit them by hand, so the
// loader's own leniency is followed: blanks before a line and around "=",
// the data types, escapes in names, binary data that goes on over lines,
// and the last of several values of one name.

inline constexpr std::string_view wine_registry_signature = "WINE REGISTRY Version 2";

// One value in a DllOverrides key.
struct DllOverrideValue {
    // The bytes of the value's data in the file: from its type tag or
    // opening quote to the end of what the loader read of it. What follows
    // on the line (a comment, a carriage return) is outside.
    std::size_t data_begin = 0;
    std::size_t data_end = 0;
    // The text Wine's load-order lookup reads from the data: the data taken
    // as a UTF-16 string up to its first NUL, whatever its type. Empty when
    // the lookup cannot read it (data longer than its fixed buffer), in
    // which case Wine goes on as if the value were not there.
    std::optional<std::string> load_order;
};

// Where a value can be added to a DllOverrides section.
struct SectionEnd {
    // Just after the line break of the section's last line with content;
    // the end of the file when that line has none.
    std::size_t offset = 0;
    bool ends_file_without_line_break = false;
    bool crlf = false;
};

// The values Wine looks up for one DLL loaded by one program: in
// HKCU\Software\Wine\AppDefaults\<program>\DllOverrides (the "app" key) and
// in HKCU\Software\Wine\DllOverrides (the global key), under "*name" and
// "name".
struct DllOverridesInRegistry {
    // Wine ignores a file whose first line is not the signature.
    bool is_registry = false;
    std::optional<DllOverrideValue> app_starred;
    std::optional<DllOverrideValue> global_starred;
    std::optional<DllOverrideValue> app_plain;
    std::optional<DllOverrideValue> global_plain;
    // The global key's last section, unless its last line is binary data
    // that asks for one more line (a line added there would be read as its
    // data).
    std::optional<SectionEnd> global_section_end;
    // Whether the first line ends in CR LF: new lines follow the file.
    bool crlf = false;
};

// Reads the values for the DLL (its name without ".dll") and the program
// (its file name, such as "GraveyardKeeper2.exe"). Never fails.
DllOverridesInRegistry read_dll_overrides(std::string_view registry_text, std::string_view dll,
    std::string_view program);

}
