#pragma once

#include <string_view>

namespace hm::platform {

// The system's curl, named without a folder so the usual program search finds it.
#ifdef _WIN32
inline constexpr std::string_view curl_program = "curl.exe";
#else
inline constexpr std::string_view curl_program = "curl";
#endif

}
