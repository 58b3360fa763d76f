#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/system_error.hpp"

namespace hm::platform {

// Read at call time, never cached, so tests steer them with the environment.
std::optional<std::string> env(std::string_view name);
std::optional<std::filesystem::path> home_dir();

// The per-user roaming configuration folder (Windows: the roaming
// application-data known folder; Linux: $XDG_CONFIG_HOME or ~/.config).
std::optional<std::filesystem::path> roaming_config_dir();

// The per-user folder for what an app keeps about its own running, such as
// a log (Windows: the local application-data known folder; Linux:
// $XDG_STATE_HOME or ~/.local/state).
std::optional<std::filesystem::path> user_state_dir();

// The per-user folder for temporary files. On Linux never the shared /tmp,
// where fixed names invite another user's links: $XDG_RUNTIME_DIR, else
// $XDG_CACHE_HOME (default ~/.cache, made owner-only when missing). A
// folder counts only while it is private: a folder (or a link to one) of
// the running user that no other user may write to; one that is not is
// passed over, and when none is left the error says why.
std::expected<std::filesystem::path, SystemError> user_temp_dir();

// The path of the running executable, as the system reports it.
std::expected<std::filesystem::path, SystemError> running_executable();

}
