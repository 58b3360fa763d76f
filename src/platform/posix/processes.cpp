#include "platform/processes.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "text/text.hpp"

namespace hm::platform {

namespace {

std::string_view last_path_component(std::string_view argument)
{
    auto cut = argument.find_last_of("/\\");
    return cut == std::string_view::npos ? argument : argument.substr(cut + 1);
}

// The whole file into the buffer, which keeps its capacity from one process
// to the next; empty when it cannot be read (the process may have ended).
void read_small_file(const char* path, std::string& buffer)
{
    buffer.clear();
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    std::size_t size = 0;
    for (;;) {
        if (buffer.size() - size < 1024)
            buffer.resize(size + 4096);
        ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    buffer.resize(size);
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
    std::string command_line;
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
        read_small_file(("/proc/" + name + "/cmdline").c_str(), command_line);
        if (command_line_names(command_line, executable_name))
            return true;
    }
    return false;
}

}
