#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/system_error.hpp"
#include "json/json.hpp"

namespace hm {

struct AppState;

// What commands may ask of the running application, whatever carries it
// (the window shell, or the command-line tool).
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends an event to the page. Callable from any thread; never throws and
    // never waits for the page.
    virtual void emit(std::string_view event, const Json& payload) noexcept = 0;

    // Shows the native folder dialog and waits for it; empty when cancelled.
    // Called from a blocking worker, never from the main thread.
    virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;

    // Ends the application with the code after the delay, from a thread of
    // its own, so that a reply can still reach the page.
    virtual void exit_after(std::chrono::milliseconds delay, int code) = 0;

    // Puts plain text on the system's clipboard and waits until it is there.
    // A page served from the app's own origin may not write the clipboard,
    // so the native side does. Called from a blocking worker. Where nothing
    // carries a clipboard (a test's handle, say) it fails.
    virtual std::expected<void, SystemError> copy_text(std::string_view text)
    {
        static_cast<void>(text);
        return std::unexpected(SystemError::custom("there is no clipboard here"));
    }
};

}
