#include "platform/file_lock.hpp"

#include <windows.h>

#include "platform/win32/win32_util.hpp"

namespace hm::platform {

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}

std::expected<std::optional<FileLock>, SystemError> FileLock::try_lock(const std::filesystem::path& path)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::unexpected(win32::last_error());
    win32::UniqueHandle file(h);
    if (auto plain = win32::refuse_reparse_point(file.get()); !plain)
        return std::unexpected(plain.error());
    // A lock on the file's first byte; the byte itself need not exist.
    OVERLAPPED at_start {};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at_start)) {
        DWORD code = ::GetLastError();
        if (code == ERROR_LOCK_VIOLATION)
            return std::optional<FileLock> {};
        return std::unexpected(win32::error_from_code(code));
    }
    return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(file.release())));
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(other.m_handle) { other.m_handle = 0; }

FileLock::~FileLock()
{
    if (!m_handle)
        return;
    // Unlocked before closing: the system releases a closed handle's locks
    // only when it gets round to it.
    OVERLAPPED at_start {};
    ::UnlockFileEx(as_handle(m_handle), 0, 1, 0, &at_start);
    ::CloseHandle(as_handle(m_handle));
}

}
