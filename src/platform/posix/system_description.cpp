#include "platform/system_description.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <optional>
#include <string_view>

namespace hm::platform {

namespace {

// PRETTY_NAME from os-release, its quotes removed; the file is the
// distribution's own description of itself.
std::optional<std::string> distribution_name()
{
    for (const char* path : { "/etc/os-release", "/usr/lib/os-release" }) {
        std::ifstream in(path);
        if (!in)
            continue;
        std::string line;
        while (std::getline(in, line)) {
            constexpr std::string_view key = "PRETTY_NAME=";
            if (!line.starts_with(key))
                continue;
            std::string value = line.substr(key.size());
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            if (!value.empty())
                return value;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}

std::string system_description()
{
    std::string description;
    struct utsname name;
    if (::uname(&name) == 0)
        description = std::string(name.sysname) + " " + name.release;
    else
        description = "Linux";
    if (auto distribution = distribution_name())
        description += ", " + *distribution;
    return description;
}

}
