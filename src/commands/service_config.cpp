#include "commands/service_config.hpp"

namespace hm {

ServiceConfig ServiceConfig::compiled_in()
{
    return ServiceConfig { HOLLOWMERE_SERVICE_BASE, split_keys(HOLLOWMERE_RELEASE_KEYS) };
}

std::vector<std::string> ServiceConfig::split_keys(std::string_view text)
{
    std::vector<std::string> keys;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        if (end != 0)
            keys.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return keys;
}

}
