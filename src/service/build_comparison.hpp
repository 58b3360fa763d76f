#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hm {

enum class BuildComparison { Same, PlayerBehind, ServerBehind, Unknown };

std::string_view to_string(BuildComparison c);

// Compares the player's Steam build (text from the app manifest) with the
// server's build number. Only numbers are compared: "0123" equals 123.
BuildComparison compare_builds(const std::optional<std::string>& player, std::optional<std::uint64_t> server);

}
