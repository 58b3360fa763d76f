#pragma once

#include <filesystem>

namespace hm {

// The file by which the Debian package marks its copy, relative to the
// folder that holds the program's bin/ (so /usr for the package).
inline const std::filesystem::path package_manager_mark = "share/hollowmere-companion/installed-by-package-manager";

// Whether the program at `executable` was installed by the system's package
// manager, which then also updates it: the package puts its mark beside the
// program's bin/ folder. A copy installed any other way has no mark.
bool installed_by_package_manager(const std::filesystem::path& executable);

// The same for the running program; false when it cannot be found.
bool running_copy_installed_by_package_manager();

}
