#pragma once

#include <string_view>

namespace hm::app_config {

inline constexpr std::string_view product_name = "HOLLOWMERE Companion";
inline constexpr std::string_view executable_name = "HollowmereCompanion";
inline constexpr std::string_view version = HOLLOWMERE_VERSION;
inline constexpr std::string_view app_id = HOLLOWMERE_APP_ID;
inline constexpr std::string_view description
    = "HOLLOWMERE Companion: one-click join for the HOLLOWMERE Graveyard Keeper 2 co-op server";
// The companion's own folder in the per-user temporary folder: downloads
// and the locks shared by running copies.
inline constexpr std::string_view temp_folder_name = "hollowmere-companion";
inline constexpr int window_width = 440;
inline constexpr int window_height = 680;

}
