#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "errors/system_error.hpp"

namespace hm::platform {

// An exclusive lock on a file that every process of the machine sees, and
// that the system drops when the process ends, however it ends. Two locks on
// one file exclude each other also within one process.
class FileLock {
public:
    // Opens the file (creating it when missing, never through a link) and
    // locks it without waiting; empty when someone else holds the lock.
    static std::expected<std::optional<FileLock>, SystemError> try_lock(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock();

private:
    explicit FileLock(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle;
};

}
