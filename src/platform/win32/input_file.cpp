#include "platform/input_file.hpp"

#include <windows.h>

#include "platform/win32/win32_util.hpp"

namespace hm::platform {

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}

std::expected<InputFile, SystemError> InputFile::open(const std::filesystem::path& path, AtLink at_link)
{
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (at_link == AtLink::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, flags, nullptr));
    if (!file.valid())
        return std::unexpected(win32::last_error());
    if (at_link == AtLink::refuse) {
        if (auto plain = win32::refuse_reparse_point(file.get()); !plain)
            return std::unexpected(plain.error());
    }
    return InputFile(reinterpret_cast<std::intptr_t>(file.release()));
}

std::expected<InputFile, SystemError> InputFile::open_shared(const std::filesystem::path& path)
{
    // A log's writer usually lets others read only if they let it go on
    // writing; without FILE_SHARE_WRITE the open fails with a sharing
    // violation while the game runs.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::unexpected(win32::last_error());
    InputFile file(reinterpret_cast<std::intptr_t>(h));
    // A device name such as CON or a pipe opens too; only disk files count.
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return std::unexpected(win32::error_from_code(ERROR_INVALID_FUNCTION));
    return file;
}

InputFile::InputFile(InputFile&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

InputFile::~InputFile() { close(); }

std::expected<std::size_t, SystemError> InputFile::read(std::span<std::byte> buffer)
{
    DWORD chunk = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
    DWORD n = 0;
    if (!::ReadFile(as_handle(m_handle), buffer.data(), chunk, &n, nullptr))
        return std::unexpected(win32::last_error());
    return n;
}

std::expected<std::size_t, SystemError> InputFile::read_at(std::uint64_t offset, std::span<std::byte> buffer)
{
    DWORD chunk = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!::ReadFile(as_handle(m_handle), buffer.data(), chunk, &n, &at)) {
        // A read from the end on is an empty read, not a failure.
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        return std::unexpected(win32::last_error());
    }
    return n;
}

std::expected<std::uint64_t, SystemError> InputFile::size() const
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(as_handle(m_handle), &size))
        return std::unexpected(win32::last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<std::chrono::system_clock::time_point, SystemError> InputFile::modified() const
{
    FILETIME written;
    if (!::GetFileTime(as_handle(m_handle), nullptr, nullptr, &written))
        return std::unexpected(win32::last_error());
    // FILETIME counts 100 ns steps from 1601-01-01; the Unix epoch is
    // 11644473600 seconds later.
    // The clock may count nanoseconds in 64 bits, about 292 years either
    // side of 1970: a time past what it can hold is not converted.
    using namespace std::chrono;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    constexpr std::int64_t epoch_seconds = 11'644'473'600LL;
    const std::int64_t unix_seconds = static_cast<std::int64_t>(ticks / 10'000'000) - epoch_seconds;
    constexpr auto reach = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
    if (unix_seconds > reach || unix_seconds < -reach)
        return std::unexpected(SystemError::custom("the file's time is out of range"));
    const auto rest = duration<std::int64_t, std::ratio<1, 10'000'000>>(static_cast<std::int64_t>(ticks % 10'000'000));
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(unix_seconds) + rest));
}

void InputFile::close() noexcept
{
    if (m_handle != -1) {
        ::CloseHandle(as_handle(m_handle));
        m_handle = -1;
    }
}

}
