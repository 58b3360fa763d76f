#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "errors/system_error.hpp"
#include "platform/input_file.hpp"

namespace hm {

// The archive file, read at any offset through one buffer of fixed size.
// The ZIP library asks for small pieces, jumping between the directory and
// the entries; served from the buffer they cost no system call, while the
// memory used stays the same whatever the archive's size.
class ArchiveFile {
public:
    static std::expected<ArchiveFile, SystemError> open(const std::filesystem::path& path);

    std::uint64_t size() const { return m_size; }
    // Fills as much of the span as the file holds from the offset on; fewer
    // bytes only at the end of the file.
    std::expected<std::size_t, SystemError> read_at(std::uint64_t offset, std::span<std::byte> bytes);

private:
    ArchiveFile(platform::InputFile file, std::uint64_t size);
    std::expected<std::size_t, SystemError> read_from_file(std::uint64_t offset, std::span<std::byte> bytes);

    platform::InputFile m_file;
    std::uint64_t m_size;
    std::vector<std::byte> m_buffer;
    std::uint64_t m_buffer_offset = 0;
    std::size_t m_buffer_length = 0;
};

}
