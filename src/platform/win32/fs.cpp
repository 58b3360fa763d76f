#include "platform/fs.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/extended_path.hpp"
#include "platform/win32/win32_util.hpp"

namespace hm::platform {

using win32::last_error;

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}

std::expected<OutputFile, SystemError> OutputFile::create(const std::filesystem::path& path)
{
    // Shared for reading, writing and deletion: another program that opens
    // the file meanwhile (a virus scanner, an editor) must not make the
    // write fail, and the companion never writes one file twice at once.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::unexpected(last_error());
    return OutputFile(reinterpret_cast<std::intptr_t>(h));
}

std::expected<OutputFile, SystemError> OutputFile::append(const std::filesystem::path& path)
{
    // Append-only access: Windows then puts every write at the end of the
    // file, whoever else appends. A reparse point is opened as itself and
    // refused, so a link cannot send the lines elsewhere.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::unexpected(last_error());
    if (auto plain = win32::refuse_reparse_point(h); !plain) {
        ::CloseHandle(h);
        return std::unexpected(plain.error());
    }
    return OutputFile(reinterpret_cast<std::intptr_t>(h));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

OutputFile::~OutputFile() { close(); }

std::expected<void, SystemError> OutputFile::write_all(std::span<const std::byte> bytes)
{
    const std::byte* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(as_handle(m_handle), p, chunk, &written, nullptr))
            return std::unexpected(last_error());
        p += written;
        left -= written;
    }
    return {};
}

// Windows writes a file's cache out by itself; the only request there is
// is the waiting flush.
void OutputFile::start_writing_to_disk() noexcept {}

std::expected<void, SystemError> OutputFile::flush_to_disk()
{
    if (!::FlushFileBuffers(as_handle(m_handle)))
        return std::unexpected(last_error());
    return {};
}

void OutputFile::close() noexcept
{
    if (m_handle != -1) {
        ::CloseHandle(as_handle(m_handle));
        m_handle = -1;
    }
}

std::uint64_t size_while_written(const std::filesystem::path& path)
{
    // The size in a folder listing can lag behind a file that is still open
    // for writing; the file's own record cannot. Asking only for attributes
    // never conflicts with the writer's sharing.
    win32::UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size {};
    if (!file.valid() || !::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0)
        return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

void remove_link(const std::filesystem::path& path) noexcept
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    // A link to a folder (or a junction) is removed as a folder; either way
    // only the link goes.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        ::RemoveDirectoryW(path.c_str());
    else
        ::DeleteFileW(path.c_str());
}

std::expected<void, SystemError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return std::unexpected(last_error());
    return {};
}

std::expected<void, SystemError> rename_replace_patiently(const std::filesystem::path& from,
    const std::filesystem::path& to)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    auto pause = 50ms;
    for (;;) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
            return {};
        DWORD code = ::GetLastError();
        bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
        if (!held || std::chrono::steady_clock::now() + pause > deadline)
            return std::unexpected(win32::error_from_code(code));
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, 400ms);
    }
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path)
{
    // Backup semantics lets the handle name a folder; no access right is
    // asked for, so a folder that cannot be read still resolves.
    win32::UniqueHandle handle(::CreateFileW(path.c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid())
        return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetFinalPathNameByHandleW(handle.get(), buffer.data(),
            static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        // Too small: the answer is the size needed, with the final NUL.
        buffer.assign(length, L'\0');
    }
    return std::filesystem::path(strip_extended_prefix(buffer));
}

std::wstring strip_extended_prefix(std::wstring_view path)
{
    constexpr std::wstring_view extended = L"\\\\?\\";
    constexpr std::wstring_view extended_unc = L"\\\\?\\UNC\\";
    // A network path keeps its extended form: without it, \\?\UNC\server
    // would have to be rewritten as \\server, which is not what the system
    // reported.
    if (path.starts_with(extended) && !path.starts_with(extended_unc))
        path.remove_prefix(extended.size());
    return std::wstring(path);
}

namespace {

std::wstring lower_case(const std::wstring& text)
{
    std::wstring out = text;
    if (!out.empty())
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(), static_cast<int>(text.size()),
            out.data(), static_cast<int>(out.size()), nullptr, nullptr, 0);
    return out;
}

}

bool canonical_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return lower_case(a.native()) == lower_case(b.native());
}

std::string canonical_path_key(const std::filesystem::path& canonical)
{
    return win32::narrow(lower_case(canonical.native()));
}

}
