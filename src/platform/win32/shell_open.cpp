#include "platform/shell_open.hpp"

#include <string>

#include "platform/process.hpp"

namespace hm::platform {

namespace {

// cmd reads its own command line: inside quotes it still expands %VAR% and
// ends the quoted text at a quote; outside quotes &, |, <, > and ^ act. Such
// a character would let the link change the command, so it is refused.
bool safe_for_cmd(std::string_view link)
{
    for (unsigned char c : link) {
        if (c < 0x20 || c == 0x7f)
            return false;
        if (std::string_view("\"%^&|<>!").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    return true;
}

}

std::expected<void, CommandError> shell_open(std::string_view link)
{
    std::string text(link);
    if (!safe_for_cmd(text))
        return std::unexpected(CommandError::launch("Windows did not accept " + text + " (is Steam installed?)"));
    // The empty argument is the window title that start expects before its
    // target; it is written as "" and the link, with its space, as one quoted
    // argument.
    auto exit_code = run_inheriting("cmd", { "/C", "start", "", text });
    if (!exit_code)
        return std::unexpected(CommandError::launch("could not run cmd: " + exit_code.error().text()));
    if (*exit_code != 0)
        return std::unexpected(CommandError::launch("Windows did not accept " + text + " (is Steam installed?)"));
    return {};
}

}
