#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace hm {

// What the operating system said about a failed call. Its text form is the
// system's description followed by " (os error N)"; an error without a code
// shows its own text only.
struct SystemError {
    std::string description;
    std::optional<int> code;
    bool permission_denied = false;

    // The system's own wording for its codes; the platform layer supplies
    // these two, since only it knows the system.
    static SystemError from_error_code(const std::error_code& ec);
    static SystemError from_errno(int err);
    static SystemError custom(std::string text);

    std::string text() const;

    bool operator==(const SystemError&) const = default;
};

}
