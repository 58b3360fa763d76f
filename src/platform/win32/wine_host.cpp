#include "platform/wine_host.hpp"

namespace hm::platform {

bool windows_programs_run_through_wine() { return false; }

WinePrefixHold::WinePrefixHold(WinePrefixHold&& other) noexcept = default;

WinePrefixHold::~WinePrefixHold() = default;

bool WinePrefixHold::server_started() const { return false; }

std::optional<WinePrefixHold> hold_wine_prefix(const std::filesystem::path&) { return WinePrefixHold(); }

}
