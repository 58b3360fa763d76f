#pragma once

// Helpers shared by the Win32 side of the platform layer, and by the WebView2
// shell, which is Windows code too.

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "errors/system_error.hpp"

namespace hm::platform::win32 {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The error of the calling thread's last failed Win32 call.
SystemError last_error();
SystemError error_from_code(DWORD code);

// Fails for a handle opened on a link or junction itself (opened with
// FILE_FLAG_OPEN_REPARSE_POINT): the open was meant to refuse links.
std::expected<void, SystemError> refuse_reparse_point(HANDLE file);

// Closes a kernel handle when it goes out of scope.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE release()
    {
        HANDLE h = m_handle;
        m_handle = nullptr;
        return h;
    }
    void reset(HANDLE handle = nullptr)
    {
        if (valid())
            ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

}
