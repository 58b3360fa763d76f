#include "platform/processes.hpp"

#include <string>

#include "platform/process.hpp"
#include "platform/tasklist_output.hpp"
#include "text/text.hpp"

namespace hm::platform {

bool command_line_names(std::string_view command_line, std::string_view executable_name)
{
    while (!command_line.empty()) {
        auto end = command_line.find('\0');
        std::string_view argument = command_line.substr(0, end);
        auto cut = argument.find_last_of("/\\");
        if (text::iequals_ascii(cut == std::string_view::npos ? argument : argument.substr(cut + 1),
                executable_name))
            return true;
        if (end == std::string_view::npos)
            break;
        command_line.remove_prefix(end + 1);
    }
    return false;
}

bool process_with_argument_running(std::string_view executable_name)
{
    // On Windows the game is the process image itself, which tasklist
    // filters for.
    auto outcome = run_captured("tasklist",
        { "/FI", "IMAGENAME eq " + std::string(executable_name), "/FO", "CSV", "/NH" });
    if (!outcome)
        return false;
    return tasklist_output_names(outcome->out, executable_name);
}

}
