#include "errors/command_error.hpp"

namespace hm {

std::string_view kind_code(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::SteamNotFound: return "steam_not_found";
    case ErrorKind::GameNotFound: return "game_not_found";
    case ErrorKind::InvalidGameDir: return "invalid_game_dir";
    case ErrorKind::Io: return "io";
    case ErrorKind::Zip: return "zip";
    case ErrorKind::Network: return "network";
    case ErrorKind::BadDownload: return "bad_download";
    case ErrorKind::UnsafeArchivePath: return "unsafe_archive_path";
    case ErrorKind::BepinexMissing: return "bepinex_missing";
    case ErrorKind::NotInstalled: return "not_installed";
    case ErrorKind::Outdated: return "outdated";
    case ErrorKind::GameRunning: return "game_running";
    case ErrorKind::InvalidInput: return "invalid_input";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::Launch: return "launch";
    case ErrorKind::ProtonOverride: return "proton_override";
    case ErrorKind::Cancelled: return "cancelled";
    }
    return "io";
}

SystemError SystemError::custom(std::string text)
{
    SystemError e;
    e.description = std::move(text);
    return e;
}

std::string SystemError::text() const
{
    if (!code)
        return description;
    return description + " (os error " + std::to_string(*code) + ")";
}

CommandError CommandError::steam_not_found(std::vector<std::string> folders_tried)
{
    CommandError e(ErrorKind::SteamNotFound);
    e.m_folders = std::move(folders_tried);
    return e;
}

CommandError CommandError::game_not_found(std::uint64_t libraries_searched)
{
    CommandError e(ErrorKind::GameNotFound);
    e.m_count = libraries_searched;
    return e;
}

CommandError CommandError::invalid_game_dir(std::string path, std::string reason)
{
    CommandError e(ErrorKind::InvalidGameDir);
    e.m_detail = std::move(path);
    e.m_second = std::move(reason);
    return e;
}

CommandError CommandError::io(std::string context, SystemError error)
{
    CommandError e(ErrorKind::Io);
    e.m_detail = std::move(context);
    e.m_system = std::move(error);
    return e;
}

CommandError CommandError::zip(std::string context, std::string archive_error)
{
    CommandError e(ErrorKind::Zip);
    e.m_detail = std::move(context);
    e.m_second = std::move(archive_error);
    return e;
}

CommandError CommandError::network(std::string host, std::string detail)
{
    CommandError e(ErrorKind::Network);
    e.m_detail = std::move(detail);
    e.m_second = std::move(host);
    return e;
}

CommandError CommandError::bad_download(std::string detail)
{
    CommandError e(ErrorKind::BadDownload);
    e.m_detail = std::move(detail);
    return e;
}

CommandError CommandError::unsafe_archive_path(std::string entry_name)
{
    CommandError e(ErrorKind::UnsafeArchivePath);
    e.m_detail = std::move(entry_name);
    return e;
}

CommandError CommandError::bepinex_missing(std::string what)
{
    CommandError e(ErrorKind::BepinexMissing);
    e.m_detail = std::move(what);
    return e;
}

CommandError CommandError::not_installed() { return CommandError(ErrorKind::NotInstalled); }

CommandError CommandError::outdated(std::string installed, std::string wanted)
{
    CommandError e(ErrorKind::Outdated);
    e.m_detail = std::move(installed);
    e.m_second = std::move(wanted);
    return e;
}

CommandError CommandError::game_running() { return CommandError(ErrorKind::GameRunning); }

CommandError CommandError::invalid_input(std::string detail)
{
    CommandError e(ErrorKind::InvalidInput);
    e.m_detail = std::move(detail);
    return e;
}

CommandError CommandError::busy() { return CommandError(ErrorKind::Busy); }

CommandError CommandError::launch(std::string detail)
{
    CommandError e(ErrorKind::Launch);
    e.m_detail = std::move(detail);
    return e;
}

CommandError CommandError::proton_override(std::string detail)
{
    CommandError e(ErrorKind::ProtonOverride);
    e.m_detail = std::move(detail);
    return e;
}

CommandError CommandError::cancelled() { return CommandError(ErrorKind::Cancelled); }

CommandError CommandError::with_context(std::string context) const
{
    CommandError e = *this;
    e.m_detail = std::move(context);
    return e;
}

std::string CommandError::message() const
{
    switch (m_kind) {
    case ErrorKind::SteamNotFound: {
        // An empty candidate is listed too, between its separators.
        std::string list = m_folders.empty() ? "nothing" : "";
        for (std::size_t i = 0; i < m_folders.size(); ++i) {
            if (i > 0)
                list += ", ";
            list += m_folders[i];
        }
        return "Steam was not found on this PC (checked: " + list + ")";
    }
    case ErrorKind::GameNotFound:
        return "Graveyard Keeper 2 is not installed in any Steam library (checked " + std::to_string(m_count)
            + " libraries)";
    case ErrorKind::InvalidGameDir:
        return m_detail + " is not a Graveyard Keeper 2 folder: " + m_second;
    case ErrorKind::Io:
        return m_detail + ": " + m_system.text();
    case ErrorKind::Zip:
        return m_detail + ": " + m_second;
    case ErrorKind::Network:
        return "could not reach " + m_second + ": " + m_detail;
    case ErrorKind::BadDownload:
        return "the download is not what the server published: " + m_detail;
    case ErrorKind::UnsafeArchivePath:
        return "archive contains an unsafe path: " + m_detail;
    case ErrorKind::BepinexMissing:
        return "BepInEx is missing from the game folder (" + m_detail
            + "). In Steam: right-click Graveyard Keeper 2, Properties, Installed Files, Verify integrity of game "
              "files";
    case ErrorKind::NotInstalled:
        return "the co-op mod is not installed";
    case ErrorKind::Outdated:
        return "the co-op mod is out of date (installed " + m_detail + ", server wants " + m_second
            + "); update it first";
    case ErrorKind::GameRunning:
        return "Graveyard Keeper 2 is running; close the game first";
    case ErrorKind::InvalidInput:
        return "invalid input: " + m_detail;
    case ErrorKind::Busy:
        return "another operation is already running";
    case ErrorKind::Launch:
        return "could not launch the game: " + m_detail;
    case ErrorKind::ProtonOverride:
        return "Proton will not load BepInEx: " + m_detail;
    case ErrorKind::Cancelled:
        return "cancelled";
    }
    return {};
}

Json CommandError::to_json() const
{
    Json j = Json::object();
    j["kind"] = std::string(kind_code(m_kind));
    j["message"] = message();
    return j;
}

}
