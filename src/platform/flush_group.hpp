#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>

#include "platform/durable_files.hpp"
#include "platform/fs.hpp"

namespace hm::platform {

// Flushes files one by one, but in groups: flushed right after it was
// written, each file made the creation of the next wait for the file
// system's journal, while flushed together their data is already on its way
// and one journal commit can serve several of them. Each file keeps its
// handle until its group is flushed.
class FlushGroup {
public:
    static constexpr std::size_t files_flushed_together = 64;

    std::expected<void, FlushFailure> add(OutputFile file, std::filesystem::path path);
    std::expected<void, FlushFailure> flush_all();

private:
    struct Pending {
        OutputFile file;
        std::filesystem::path path;
    };
    std::deque<Pending> m_pending;
};

}
