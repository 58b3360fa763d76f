#pragma once

#include <string_view>

namespace hm {

class AppHandle;

inline constexpr std::string_view progress_event = "companion://log";

// Sends one progress line to the page. Never fails and never waits: a line
// nobody receives is simply lost.
void log_line(AppHandle& app, std::string_view line) noexcept;

}
