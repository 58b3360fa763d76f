#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/command_table.hpp"
#include "json/json.hpp"

namespace hm::shell {

// How often the page refreshes, published to the page only when the app was
// started for tests.
struct RefreshIntervals {
    std::uint64_t status_ms = 15000;
    std::uint64_t latest_ms = 300000;
};

// What the page learns about the app through window.__hollowmere.app.
struct AppInfo {
    std::string version;
    std::string service_base;
    std::string service_host;
    // Installed by the system's package manager, which also updates it.
    bool packaged = false;
    std::optional<RefreshIntervals> refresh_intervals;
    // Whether every download must carry the maker's signature.
    bool releases_signed = false;
};

// The content security policy of the page. `channel_sources` are the
// origins of the backend's command channel, when it needs any (a channel
// that is not a network request, like a script message handler, needs none).
std::string content_security_policy(const std::vector<std::string>& channel_sources);

// The script that runs before any page script and defines
// window.__hollowmere. `post_message_js` is a JavaScript expression for a
// function that hands one string to the native side; it is evaluated once,
// before the page runs, so the page cannot swap the channel afterwards.
std::string bootstrap_script(const AppInfo& info, std::string_view post_message_js);

// One command call from the page: {"id", "page", "cmd", "args"}. `page` is
// the token of the document that made the call (empty when the message had
// none: then no page takes the reply).
struct CallEnvelope {
    std::uint64_t id;
    std::string page;
    std::string cmd;
    Json args;
};

// A message that is not a call. When the id could be read the page gets
// the text as a rejection; without an id nobody waits, so it is dropped.
struct EnvelopeError {
    std::optional<std::uint64_t> id;
    std::string text;
    std::string page;
};

std::variant<CallEnvelope, EnvelopeError> parse_envelope(std::string_view message);

// Script that settles the pending call `id` of the document whose token is
// `page` with the reply; any other document ignores it. The reply's body
// travels as a JSON string literal and is parsed by the page, so what the
// page receives is always valid JSON, whatever the bytes were.
std::string settle_script(std::uint64_t id, std::string_view page, const Reply& reply);

// Script that hands an event to the page's listeners.
std::string event_script(std::string_view event, const Json& payload);

}
