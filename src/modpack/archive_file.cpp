#include "modpack/archive_file.hpp"

#include <algorithm>
#include <cstring>

namespace hm {

namespace {

// Large enough that the system is asked once for many of the library's
// reads, small enough to stay in the processor's cache.
constexpr std::size_t buffer_size = 256 * 1024;

}

std::expected<ArchiveFile, SystemError> ArchiveFile::open(const std::filesystem::path& path)
{
    auto file = platform::InputFile::open(path);
    if (!file)
        return std::unexpected(file.error());
    auto size = file->size();
    if (!size)
        return std::unexpected(size.error());
    return ArchiveFile(std::move(*file), *size);
}

ArchiveFile::ArchiveFile(platform::InputFile file, std::uint64_t size)
    : m_file(std::move(file)), m_size(size), m_buffer(buffer_size)
{
}

std::expected<std::size_t, SystemError> ArchiveFile::read_from_file(std::uint64_t offset, std::span<std::byte> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto got = m_file.read_at(offset + done, bytes.subspan(done));
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            break;
        done += *got;
    }
    return done;
}

std::expected<std::size_t, SystemError> ArchiveFile::read_at(std::uint64_t offset, std::span<std::byte> bytes)
{
    // An offset from a damaged directory can lie anywhere, also where the
    // system would not take it.
    if (offset >= m_size)
        return 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::uint64_t at = offset + done;
        if (at >= m_buffer_offset && at < m_buffer_offset + m_buffer_length) {
            const std::size_t skip = static_cast<std::size_t>(at - m_buffer_offset);
            const std::size_t n = std::min(bytes.size() - done, m_buffer_length - skip);
            std::memcpy(bytes.data() + done, m_buffer.data() + skip, n);
            done += n;
            continue;
        }
        const std::span<std::byte> rest = bytes.subspan(done);
        // A piece at least as large as the buffer goes straight to the caller.
        if (rest.size() >= m_buffer.size()) {
            auto got = read_from_file(at, rest);
            if (!got)
                return std::unexpected(got.error());
            return done + *got;
        }
        m_buffer_length = 0;
        auto got = read_from_file(at, m_buffer);
        if (!got)
            return std::unexpected(got.error());
        m_buffer_offset = at;
        m_buffer_length = *got;
        if (*got == 0)
            break;
    }
    return done;
}

}
