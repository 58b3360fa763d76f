#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "errors/system_error.hpp"
#include "platform/at_link.hpp"

namespace hm::platform {

// A file opened for reading, mostly from start to end. Closed when destroyed.
class InputFile {
public:
    static std::expected<InputFile, SystemError> open(const std::filesystem::path& path,
        AtLink at_link = AtLink::follow);
    // A regular file that another program may be writing or replacing at
    // this moment, such as a game's log: shared with writers on Windows, and
    // never a pipe or device, whose opening or reading could wait forever.
    static std::expected<InputFile, SystemError> open_shared(const std::filesystem::path& path);
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    ~InputFile();

    // Reads up to the buffer's size; 0 at the end of the file. A read that
    // the system reports as interrupted is repeated.
    std::expected<std::size_t, SystemError> read(std::span<std::byte> buffer);
    // Reads up to the buffer's size from the offset; 0 at or past the end of
    // the file. Not to be mixed with read: on Windows it moves read's place.
    std::expected<std::size_t, SystemError> read_at(std::uint64_t offset, std::span<std::byte> buffer);
    std::expected<std::uint64_t, SystemError> size() const;
    // When the file's content was last changed.
    std::expected<std::chrono::system_clock::time_point, SystemError> modified() const;

private:
    explicit InputFile(std::intptr_t handle) : m_handle(handle) {}
    void close() noexcept;
    std::intptr_t m_handle = -1;
};

}
