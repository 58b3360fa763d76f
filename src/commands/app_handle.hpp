#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
};

}
