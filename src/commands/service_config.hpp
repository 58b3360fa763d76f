#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hm {

// The HOLLOWMERE service the core talks to: "https://" + host, no trailing
// slash. A value, never a global, so tests can aim the core anywhere.
struct ServiceConfig {
    std::string base;
    // The base64 lines of the minisign public keys whose signatures a
    // download must carry; none means downloads are checked against the
    // service's own records only.
    std::vector<std::string> release_keys;

    // The host's name as messages show it: the base without its scheme.
    std::string host() const
    {
        constexpr std::string_view scheme = "https://";
        if (base.starts_with(scheme))
            return base.substr(scheme.size());
        return base;
    }

    bool requires_signatures() const { return !release_keys.empty(); }

    // The build's own service and release keys.
    static ServiceConfig compiled_in();

    // Keys written one after another, separated by spaces.
    static std::vector<std::string> split_keys(std::string_view text);
};

}
