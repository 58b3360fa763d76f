#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hm::platform {

// How this platform's build of the companion is published by the service and
// named while it replaces itself.
#ifdef _WIN32
inline constexpr std::string_view companion_release_record_path = "/download/companion/latest.json";
inline constexpr std::string_view companion_default_download_path = "/download/companion/HollowmereCompanion.exe";
inline constexpr std::string_view companion_file_stem = "HollowmereCompanion-";
inline constexpr std::string_view companion_part_suffix = ".exe.part";
inline constexpr std::string_view companion_new_suffix = ".exe.new";
#else
inline constexpr std::string_view companion_release_record_path = "/download/companion/linux/latest.json";
inline constexpr std::string_view companion_default_download_path = "/download/companion/linux/hollowmere-companion";
inline constexpr std::string_view companion_file_stem = "hollowmere-companion-";
inline constexpr std::string_view companion_part_suffix = ".part";
inline constexpr std::string_view companion_new_suffix = ".new";
#endif

// The download's name in the temporary folder; the process id keeps two
// running copies from downloading into one file.
inline std::string companion_part_file_name(std::string_view version, std::uint32_t process_id)
{
    return std::string(companion_file_stem) + std::string(version) + "-" + std::to_string(process_id)
        + std::string(companion_part_suffix);
}

// The verified copy's name beside the running executable, before the swap.
inline std::string companion_new_file_name(std::string_view version)
{
    return std::string(companion_file_stem) + std::string(version) + std::string(companion_new_suffix);
}

// The name taken instead while a file of the first name, left by an earlier
// attempt, cannot be removed.
inline std::string companion_spare_new_file_name(std::string_view version, std::uint32_t process_id)
{
    return std::string(companion_file_stem) + std::string(version) + "-" + std::to_string(process_id)
        + std::string(companion_new_suffix);
}

}
