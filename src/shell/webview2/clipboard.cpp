#include "shell/webview2/clipboard.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "platform/win32/win32_util.hpp"

namespace hm::shell::webview2 {

namespace {

using platform::win32::last_error;

// Closes the clipboard when it goes out of scope.
class OpenClipboard {
public:
    static std::expected<OpenClipboard, SystemError> open(HWND owner)
    {
        constexpr int attempts = 25;
        for (int attempt = 1;; ++attempt) {
            if (::OpenClipboard(owner))
                return OpenClipboard();
            // Another program holds it open (a clipboard manager, a
            // remote-desktop client) for longer than half a second.
            if (attempt == attempts)
                return std::unexpected(SystemError::custom(
                    "another program is using the clipboard; close it or try again in a moment"));
            ::Sleep(20);
        }
    }
    OpenClipboard(OpenClipboard&& other) noexcept : m_open(std::exchange(other.m_open, false)) {}
    OpenClipboard(const OpenClipboard&) = delete;
    OpenClipboard& operator=(const OpenClipboard&) = delete;
    OpenClipboard& operator=(OpenClipboard&&) = delete;
    ~OpenClipboard()
    {
        if (m_open)
            ::CloseClipboard();
    }

private:
    OpenClipboard() = default;
    bool m_open = true;
};

// Global memory the clipboard takes over once SetClipboardData succeeds.
class ClipboardMemory {
public:
    explicit ClipboardMemory(HGLOBAL memory) : m_memory(memory) {}
    ClipboardMemory(const ClipboardMemory&) = delete;
    ClipboardMemory& operator=(const ClipboardMemory&) = delete;
    ~ClipboardMemory()
    {
        if (m_memory)
            ::GlobalFree(m_memory);
    }
    HGLOBAL get() const { return m_memory; }
    void hand_over() { m_memory = nullptr; }

private:
    HGLOBAL m_memory;
};

std::wstring with_crlf(std::string_view text)
{
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            crlf += '\r';
        crlf += text[i];
    }
    return platform::win32::widen(crlf);
}

}

std::expected<void, SystemError> put_text_on_clipboard(HWND owner, std::string_view text)
{
    const std::wstring wide = with_crlf(text);
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    ClipboardMemory memory(::GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!memory.get())
        return std::unexpected(last_error());
    void* locked = ::GlobalLock(memory.get());
    if (!locked)
        return std::unexpected(last_error());
    std::memcpy(locked, wide.c_str(), bytes);
    ::GlobalUnlock(memory.get());

    auto clipboard = OpenClipboard::open(owner);
    if (!clipboard)
        return std::unexpected(clipboard.error());
    if (!::EmptyClipboard())
        return std::unexpected(last_error());
    if (!::SetClipboardData(CF_UNICODETEXT, memory.get()))
        return std::unexpected(last_error());
    memory.hand_over();
    return {};
}

}
