#include "launch/open_link.hpp"

#include <string>

#include "service/download_runner.hpp"

namespace hm {

std::expected<void, CommandError> check_openable_link(const ServiceConfig& service, std::string_view url)
{
    if (!is_service_link(service, url))
        return std::unexpected(CommandError::invalid_input("not a " + service.host() + " link: " + std::string(url)));
    return {};
}

}
