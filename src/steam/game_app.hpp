#pragma once

#include <cstdint>
#include <string_view>

namespace hm {

// The game as Steam installs and starts it.
inline constexpr std::uint32_t GAME_APP_ID = 4358690;
inline constexpr std::string_view game_executable_name = "GraveyardKeeper2.exe";
inline constexpr std::string_view game_data_folder_name = "GraveyardKeeper2_Data";
inline constexpr std::string_view game_default_folder_name = "Graveyard Keeper 2";

}
