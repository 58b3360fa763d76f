#include "platform/steam_sources.hpp"

#include <windows.h>

#include "platform/paths.hpp"
#include "platform/win32/registry.hpp"
#include "platform/win32/win32_util.hpp"
#include "steam/registry_text.hpp"

namespace hm::platform {

namespace {

struct RegistrySource {
    HKEY root;
    const wchar_t* subkey;
    const wchar_t* value;
};

const RegistrySource steam_registry_values[] = {
    { HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath" },
    { HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath" },
    { HKEY_LOCAL_MACHINE, L"SOFTWARE\\Valve\\Steam", L"InstallPath" },
};

// Asking for an empty card reader or a disconnected drive must not make the
// system show a "no disk" box; the setting is restored afterwards.
class QuietDriveErrors {
public:
    QuietDriveErrors() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &m_previous); }
    ~QuietDriveErrors() { ::SetThreadErrorMode(m_previous, nullptr); }
    QuietDriveErrors(const QuietDriveErrors&) = delete;
    QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;

private:
    DWORD m_previous = 0;
};

}

std::vector<std::filesystem::path> steam_root_candidates()
{
    std::vector<std::filesystem::path> out;
    for (const auto& source : steam_registry_values) {
        auto value = win32::read_registry_value(source.root, source.subkey, source.value);
        if (!value)
            continue;
        auto text = registry_value_text(value->data, value->type);
        if (!text)
            continue;
        // Appended even when empty: the list reports what was found.
        out.emplace_back(win32::widen(*text));
    }
    for (const char* name : { "ProgramFiles(x86)", "ProgramFiles" }) {
        if (auto folder = env(name))
            out.push_back(std::filesystem::path(win32::widen(*folder)) / L"Steam");
    }
    out.emplace_back(L"C:\\Program Files (x86)\\Steam");
    out.emplace_back(L"C:\\Program Files\\Steam");
    return out;
}

std::vector<std::filesystem::path> volume_roots()
{
    QuietDriveErrors quiet;
    std::vector<std::filesystem::path> roots;
    // A and B are floppy letters: asking them can stall on old hardware.
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        std::wstring root { letter, L':', L'\\' };
        if (::GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES)
            roots.emplace_back(root);
    }
    return roots;
}

}
