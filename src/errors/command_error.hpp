#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/system_error.hpp"
#include "json/json.hpp"

namespace hm {

enum class ErrorKind {
    SteamNotFound,
    GameNotFound,
    InvalidGameDir,
    Io,
    Zip,
    Network,
    BadDownload,
    UnsafeArchivePath,
    BepinexMissing,
    NotInstalled,
    Outdated,
    GameRunning,
    InvalidInput,
    Busy,
    Launch,
    ProtonOverride,
    Cancelled,
};

std::string_view kind_code(ErrorKind kind);

// The one error value every command returns. Built only through the named
// factories; the message is formed from the data when it is asked for.
class [[nodiscard]] CommandError {
public:
    static CommandError steam_not_found(std::vector<std::string> folders_tried);
    static CommandError game_not_found(std::uint64_t libraries_searched);
    static CommandError invalid_game_dir(std::string path, std::string reason);
    static CommandError io(std::string context, SystemError error);
    static CommandError zip(std::string context, std::string archive_error);
    static CommandError network(std::string host, std::string detail);
    static CommandError bad_download(std::string detail);
    static CommandError unsafe_archive_path(std::string entry_name);
    static CommandError bepinex_missing(std::string what);
    static CommandError not_installed();
    static CommandError outdated(std::string installed, std::string wanted);
    static CommandError game_running();
    static CommandError invalid_input(std::string detail);
    static CommandError busy();
    static CommandError launch(std::string detail);
    // Wine under Proton would load its own winhttp.dll, so BepInEx never starts.
    static CommandError proton_override(std::string detail);
    // The player stopped the operation before it changed anything.
    static CommandError cancelled();

    ErrorKind kind() const { return m_kind; }
    std::string message() const;
    Json to_json() const;

    // The detail or context carried by kinds that have one.
    const std::string& detail() const { return m_detail; }
    // Only meaningful for kind Io.
    const SystemError& system_error() const { return m_system; }
    // Used to add advice to the context phrase of an io error.
    CommandError with_context(std::string context) const;

    bool operator==(const CommandError&) const = default;

private:
    CommandError(ErrorKind kind) : m_kind(kind) {}

    ErrorKind m_kind;
    std::string m_detail;          // detail, context, path or entry name
    std::string m_second;          // reason, archive error text, host, wanted version
    std::vector<std::string> m_folders;
    std::uint64_t m_count = 0;
    SystemError m_system;
};

}
