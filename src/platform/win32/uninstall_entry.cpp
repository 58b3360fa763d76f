#include "platform/uninstall_entry.hpp"

#include <string>
#include <system_error>

#include "platform/process.hpp"

namespace hm::platform {

namespace {

constexpr const char* uninstall_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\HOLLOWMERE Companion";

}

void update_uninstall_entry(const std::filesystem::path& executable_dir, std::string_view version) noexcept
{
    try {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(executable_dir / "uninstall.exe", ec))
            return;
        // Only an entry that the installer made is updated, never created.
        auto query = run_captured("reg", { "query", uninstall_key });
        if (!query || query->exit_code != 0)
            return;
        (void)run_captured("reg",
            { "add", uninstall_key, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", std::string(version), "/f" });
    } catch (...) {
        // The entry is cosmetic: nothing of its failure reaches the update.
    }
}

}
