/*
 * Compares the player's build text with the server's build number as unsigned numbers, giving one
 * of four outcomes, and names each outcome for output.
 */
#include "service/build_comparison.hpp"

#include <limits>

#include "text/text.hpp"

namespace hm {

std::string_view to_string(BuildComparison c)
{
    switch (c) {
    case BuildComparison::Same: return "same";
    case BuildComparison::PlayerBehind: return "player_behind";
    case BuildComparison::ServerBehind: return "server_behind";
    case BuildComparison::Unknown: return "unknown";
    }
    // Reached only by a value outside the four enumerators.
    return "unknown";
}

// "  0123 " trims to "0123" and reads as 123. Against server 123 that gives Same, and against 124
// it gives PlayerBehind. Missing, blank or non-numeric player text, or no server number, gives
// Unknown.
BuildComparison compare_builds(const std::optional<std::string>& player, std::optional<std::uint64_t> server)
{
    if (!player)
        return BuildComparison::Unknown;
    std::string_view trimmed = text::trim_unicode(*player);
    if (trimmed.empty())
        return BuildComparison::Unknown;
    auto player_build = text::parse_unsigned_decimal(trimmed, std::numeric_limits<std::uint64_t>::max());
    if (!player_build || !server)
        return BuildComparison::Unknown;
    if (*player_build == *server)
        return BuildComparison::Same;
    return *player_build < *server ? BuildComparison::PlayerBehind : BuildComparison::ServerBehind;
}

}
