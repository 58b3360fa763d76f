#pragma once

#include <expected>
#include <filesystem>

#include "errors/system_error.hpp"
#include "platform/posix/unique_fd.hpp"

namespace hm::platform {

// The file system that holds a folder, opened before files are written
// there: flushing it then also reports a failure to write any of them back
// in between, which the system remembers from the moment it was opened.
class FileSystemSync {
public:
    static std::expected<FileSystemSync, SystemError> open(const std::filesystem::path& folder);

    // Writes everything the system caches for the file system to the disk
    // and waits for it: the data and records of every file on it, other
    // programs' files too.
    std::expected<void, SystemError> flush() const;

private:
    explicit FileSystemSync(UniqueFd folder) : m_folder(std::move(folder)) {}
    UniqueFd m_folder;
};

}
