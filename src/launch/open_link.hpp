#pragma once

#include <expected>
#include <string_view>

#include "commands/service_config.hpp"
#include "errors/command_error.hpp"

namespace hm {

// The early check of `open_link`: only the service's own addresses, taken
// exactly as received, may reach the system's link handler.
std::expected<void, CommandError> check_openable_link(const ServiceConfig& service, std::string_view url);

}
