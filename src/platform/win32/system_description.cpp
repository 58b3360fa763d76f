#include "platform/system_description.hpp"

#include <windows.h>

#include <cstdio>

namespace hm::platform {

namespace {

struct OsVersion {
    ULONG size;
    ULONG major;
    ULONG minor;
    ULONG build;
    ULONG platform;
    WCHAR service_pack[128];
};

using GetVersionCall = LONG(WINAPI*)(OsVersion*);
using WineVersionCall = const char*(__cdecl*)();

}

std::string system_description()
{
    // GetVersionEx answers as the manifest allows (Windows 8 without a list
    // of supported systems); ntdll tells the truth.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    std::string description = "Windows";
    if (!ntdll)
        return description;
    if (auto get_version = reinterpret_cast<GetVersionCall>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))) {
        OsVersion version {};
        version.size = sizeof(version);
        if (get_version(&version) == 0) {
            char numbers[48];
            std::snprintf(numbers, sizeof(numbers), " %lu.%lu.%lu", version.major, version.minor, version.build);
            description += numbers;
        }
    }
    // Wine, Proton's or another, answers with the Windows version it plays;
    // support wants to know it is Wine.
    if (auto wine_version = reinterpret_cast<WineVersionCall>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")))) {
        if (const char* wine = wine_version())
            description += std::string(" (Wine ") + wine + ")";
    }
    return description;
}

}
