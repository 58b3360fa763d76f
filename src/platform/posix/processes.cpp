#include "platform/processes.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "text/text.hpp"

namespace hm::platform {

namespace {

std::string_view last_path_component(std::string_view argument)
{
    auto cut = argument.find_last_of("/\\");
    return cut == std::string_view::npos ? argument : argument.substr(cut + 1);
}

bool is_process_id(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}

bool command_line_names(std::string_view command_line, std::string_view executable_name)
{
    while (!command_line.empty()) {
        auto end = command_line.find('\0');
        std::string_view argument = command_line.substr(0, end);
        if (text::iequals_ascii(last_path_component(argument), executable_name))
            return true;
        if (end == std::string_view::npos)
            break;
        command_line.remove_prefix(end + 1);
    }
    return false;
}

bool process_with_argument_running(std::string_view executable_name)
{
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec)
        return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        std::string name = it->path().filename().string();
        if (!is_process_id(name))
            continue;
        // A process may end while it is looked at; its file then reads empty.
        std::ifstream in(it->path() / "cmdline", std::ios::binary);
        std::string command_line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (command_line_names(command_line, executable_name))
            return true;
    }
    return false;
}

}
