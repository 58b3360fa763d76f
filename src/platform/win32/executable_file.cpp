#include "platform/executable_file.hpp"

#include <windows.h>

#include "platform/win32/win32_util.hpp"

namespace hm::platform {

using win32::last_error;
using win32::UniqueHandle;

std::expected<void, SystemError> copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to)
{
    UniqueHandle in(::CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!in.valid())
        return std::unexpected(last_error());
    if (auto plain = win32::refuse_reparse_point(in.get()); !plain)
        return std::unexpected(plain.error());
    UniqueHandle out(::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.valid())
        return std::unexpected(last_error());
    if (auto plain = win32::refuse_reparse_point(out.get()); !plain)
        return std::unexpected(plain.error());

    static constexpr DWORD chunk = 1 << 16;
    auto buffer = std::make_unique<char[]>(chunk);
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in.get(), buffer.get(), chunk, &n, nullptr))
            return std::unexpected(last_error());
        if (n == 0)
            break;
        DWORD done = 0;
        while (done < n) {
            DWORD written = 0;
            if (!::WriteFile(out.get(), buffer.get() + done, n - done, &written, nullptr))
                return std::unexpected(last_error());
            done += written;
        }
    }
    if (!::FlushFileBuffers(out.get()))
        return std::unexpected(last_error());
    if (!::CloseHandle(out.release()))
        return std::unexpected(last_error());
    return {};
}

std::expected<void, SystemError> make_executable_like(const std::filesystem::path&, const std::filesystem::path&)
{
    // Windows runs a file by its name's ending, not by a permission bit.
    return {};
}

std::expected<void, SystemError> check_user_can_replace_in(const std::filesystem::path&,
    const std::vector<std::filesystem::path>&)
{
    return {};
}

}
