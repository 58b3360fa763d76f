#include "platform/volumes.hpp"

#include <windows.h>

namespace hm::platform {

namespace {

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

std::vector<std::filesystem::path> drive_roots()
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

std::optional<std::string> mount_table() { return std::nullopt; }

}
