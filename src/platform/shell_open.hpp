#pragma once

#include <expected>
#include <string_view>

#include "errors/command_error.hpp"

namespace hm::platform {

// Hands a link to the program the system has registered for its scheme and
// waits for the hand-over (not for the handler) to finish. Fails with kind
// "launch": the system refused the link, or the opener could not be run.
// Windows runs `cmd /C start "" link`; Linux runs `xdg-open link`.
std::expected<void, CommandError> shell_open(std::string_view link);

}
