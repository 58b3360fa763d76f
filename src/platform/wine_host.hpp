#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hm::platform {

// Whether Windows programs, the game among them, run here through Wine (as
// Steam's Proton runs them on Linux) rather than natively. Wine's own rules
// for loading DLLs then decide whether the game's loader starts.
//   Windows: false. Linux: true.
bool windows_programs_run_through_wine();

// A Wine server keeps a prefix's registry in memory while any program runs
// in the prefix, and writes it back to the prefix's files when it ends,
// undoing whatever was written there meanwhile. It holds a lock in a folder
// of its own while it runs.
//
// A hold takes that lock in every such folder that is already there, so no
// Wine server can start for the prefix while it lasts (a Wine program that
// tries meanwhile waits and tries again). Released when destroyed.
class WinePrefixHold {
public:
    WinePrefixHold(WinePrefixHold&& other) noexcept;
    WinePrefixHold& operator=(WinePrefixHold&&) = delete;
    ~WinePrefixHold();

    // Whether a Wine server for the prefix has started since the hold was
    // taken, in a folder that did not exist then.
    bool server_started() const;

private:
    friend std::optional<WinePrefixHold> hold_wine_prefix(const std::filesystem::path& prefix);
    WinePrefixHold() = default;

    std::filesystem::path m_prefix;
    std::vector<std::intptr_t> m_handles;
    std::vector<std::filesystem::path> m_held;
};

// Holds the prefix against Wine servers; empty when a Wine server is serving
// the prefix now. Never fails: a place that cannot be looked at counts as
// holding no server.
//   Windows: nothing runs through Wine; a hold that holds nothing.
//   Linux: the server's folder is /tmp/.wine-<uid>/server-<device>-<inode>
//   of the prefix's folder, or for Debian's Wine the folder that the
//   prefix's "wineserver" file names under TMPDIR or /tmp, and a server
//   counts as running while its lock there is held. A server that runs
//   with another /tmp (a sandbox) is found by its working folder, which is
//   its server folder.
std::optional<WinePrefixHold> hold_wine_prefix(const std::filesystem::path& prefix);

}
