#include "platform/shell_open.hpp"

#include <string>

#include "platform/process.hpp"

namespace hm::platform {

std::expected<void, CommandError> shell_open(std::string_view link)
{
    // One argument, never a shell: the link cannot change the command line.
    auto exit_code = run_inheriting("xdg-open", { std::string(link) });
    if (!exit_code)
        return std::unexpected(CommandError::launch("could not run xdg-open: " + exit_code.error().text()));
    if (*exit_code != 0)
        return std::unexpected(
            CommandError::launch("the system did not accept " + std::string(link) + " (is Steam installed?)"));
    return {};
}

}
