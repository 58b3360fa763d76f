#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "errors/system_error.hpp"

namespace hm::platform {

// A file opened for writing, created or truncated. Closed when destroyed.
class OutputFile {
public:
    static std::expected<OutputFile, SystemError> create(const std::filesystem::path& path);
    // Opened to add to its end, created (readable by its owner only, where
    // the system has such rights) when missing; never through a link. Each
    // write lands at the end as one piece, also while other processes
    // append to the same file.
    static std::expected<OutputFile, SystemError> append(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();

    // Writes everything, continuing after interrupted or short writes.
    std::expected<void, SystemError> write_all(std::span<const std::byte> bytes);
    // Asks the system to start writing the data to the disk, without waiting
    // for it, so that a later flush_to_disk finds it done. Only a hint: it
    // does nothing where the system has no such request.
    void start_writing_to_disk() noexcept;
    // Flushes the data to the disk, not only to the system's cache.
    std::expected<void, SystemError> flush_to_disk();
    void close() noexcept;

private:
    explicit OutputFile(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle = -1;
};

// The size of a file another program may be writing at this moment, as far
// as it has got; 0 while the file is not there or cannot be looked at.
std::uint64_t size_while_written(const std::filesystem::path& path);

// Removes a link at the path (the link itself, never what it leads to) and
// leaves anything else there, so that another program told to create a file
// at the path (curl) is not led elsewhere. Best effort.
void remove_link(const std::filesystem::path& path) noexcept;

// Renames, replacing an existing target.
std::expected<void, SystemError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// rename_replace, tried again for up to about two seconds while another
// program holds one of the two files open: on Windows a virus scanner looks
// at a file just written, or an indexer at one being replaced, and until it
// lets go the rename fails with a sharing violation or "access denied".
// Elsewhere nothing holds a file that way, and it is rename_replace.
std::expected<void, SystemError> rename_replace_patiently(const std::filesystem::path& from,
    const std::filesystem::path& to);

// The final path of an existing file or folder, links resolved, or empty.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Whether two canonical paths name the same entry, by the platform's rule
// (case-insensitive on Windows, exact on Linux).
bool canonical_paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// A text that is the same for two canonical paths exactly when
// canonical_paths_equal holds for them.
std::string canonical_path_key(const std::filesystem::path& canonical);

}
