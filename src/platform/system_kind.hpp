#pragma once

namespace hm::platform {

// The system the program is built for, for the few places above the platform
// layer whose rules differ by system (where Steam keeps its files, say).
enum class SystemKind { windows, linux };

#ifdef _WIN32
inline constexpr SystemKind this_system = SystemKind::windows;
#else
inline constexpr SystemKind this_system = SystemKind::linux;
#endif

}
