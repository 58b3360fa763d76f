#pragma once

#include "commands/app_handle.hpp"
#include "commands/app_state.hpp"
#include "commands/service_config.hpp"

namespace hm {

// Everything a command may use. Lives as long as the application.
struct Context {
    AppHandle& app;
    AppState& state;
    ServiceConfig service;
};

}
