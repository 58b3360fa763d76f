#pragma once

#include <string_view>

namespace hm {

class AppHandle;

// The progress lines: one short sentence each, for the page to show.
inline constexpr std::string_view log_event = "companion://log";

// Sends one progress line to the page. Never fails and never waits: a line
// nobody receives is simply lost.
void log_line(AppHandle& app, std::string_view line) noexcept;

}
