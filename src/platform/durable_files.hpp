#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "errors/system_error.hpp"
#include "platform/fs.hpp"

namespace hm::platform {

// A flush that failed, and the file or folder it was for.
struct FlushFailure {
    std::filesystem::path path;
    SystemError error;
};

// Files newly written into one folder that must all be on the disk, not
// only in the system's cache, before anything relies on them (before a
// staged installation is swapped in). Each system gets there its cheapest
// way: on Linux one flush of the whole file system at the end, which costs
// one journal commit and one disk cache flush where a flush of each file
// costs one of each per file, and far more while another program keeps the
// disk busy; where that flush cannot be trusted to reach the disk (a file
// system in user space), and on Windows, each file is flushed, in groups.
class DurableFiles {
public:
    // Before the first file is written into the folder, so that a failure
    // to write any of them back is reported.
    static std::expected<DurableFiles, FlushFailure> begin(const std::filesystem::path& folder);
    DurableFiles(DurableFiles&& other) noexcept;
    DurableFiles& operator=(DurableFiles&& other) noexcept;
    ~DurableFiles();

    // A file whose last byte has been written, at the path; its handle is
    // closed here or later. Files may come from several threads at once.
    std::expected<void, FlushFailure> add(OutputFile file, std::filesystem::path path);
    // Once this has succeeded, every file added is on the disk.
    std::expected<void, FlushFailure> finish();

private:
    struct State;
    explicit DurableFiles(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
