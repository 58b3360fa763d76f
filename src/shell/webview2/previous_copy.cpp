#include "shell/webview2/previous_copy.hpp"

#include <tlhelp32.h>

#include <optional>
#include <string>

#include "platform/paths.hpp"

namespace hm::shell::webview2 {

namespace {

using platform::win32::UniqueHandle;

std::optional<DWORD> parent_process_id()
{
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid())
        return std::nullopt;
    PROCESSENTRY32W entry { sizeof(entry) };
    DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self)
            return entry.th32ParentProcessID;
    }
    return std::nullopt;
}

ULONGLONG creation_time(HANDLE process)
{
    FILETIME created {}, exited {}, kernel {}, user {};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::optional<std::filesystem::path> image_path(HANDLE process)
{
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size))
        return std::nullopt;
    path.resize(size);
    return std::filesystem::path(path);
}

}

UniqueHandle previous_copy()
{
    auto parent_id = parent_process_id();
    auto self_path = platform::running_executable();
    if (!parent_id || *parent_id == 0 || !self_path)
        return {};
    UniqueHandle parent(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *parent_id));
    if (!parent.valid())
        return {};
    // A process id is reused once its process ended: a process made after
    // this one is not its starter.
    ULONGLONG parent_created = creation_time(parent.get());
    ULONGLONG self_created = creation_time(::GetCurrentProcess());
    if (parent_created == 0 || self_created == 0 || parent_created > self_created)
        return {};
    // The old build runs from the same folder (renamed aside by the update,
    // so its file name may differ).
    auto parent_path = image_path(parent.get());
    std::error_code ec;
    if (!parent_path || !std::filesystem::equivalent(parent_path->parent_path(), self_path->parent_path(), ec))
        return {};
    return parent;
}

}
