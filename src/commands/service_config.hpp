#pragma once

#include <string>

namespace hm {

// The HOLLOWMERE service the core talks to: "https://" + host, no trailing
// slash. A value, never a global, so tests can aim the core anywhere.
struct ServiceConfig {
    std::string base;

    // The host's name as messages show it: the base without its scheme.
    std::string host() const
    {
        constexpr std::string_view scheme = "https://";
        if (base.starts_with(scheme))
            return base.substr(scheme.size());
        return base;
    }

    static ServiceConfig compiled_in() { return ServiceConfig{HOLLOWMERE_SERVICE_BASE}; }
};

}
