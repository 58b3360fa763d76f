#pragma once

#include <filesystem>
#include <string_view>

namespace hm::platform {

// Updates the version shown in the system's list of installed programs, only
// for an installation that registered itself there (an uninstaller beside
// the executable and an existing entry). Silent: its failures change nothing.
// Linux keeps no such list, so there it does nothing.
void update_uninstall_entry(const std::filesystem::path& executable_dir, std::string_view version) noexcept;

}
