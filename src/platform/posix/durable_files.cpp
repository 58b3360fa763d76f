#include "platform/durable_files.hpp"

#include <mutex>

#include <cerrno>
#include <optional>
#include <sys/vfs.h>

#include "platform/flush_group.hpp"
#include "platform/posix/file_system_sync.hpp"

namespace hm::platform {

namespace {

// linux/magic.h's FUSE_SUPER_MAGIC: a file system run by a program (an
// NTFS driver for a Windows partition holding a Steam library, say) may
// write back the pages syncfs hands it without flushing its own disk.
constexpr long fuse_magic = 0x65735546;

bool flushes_whole_file_system(const std::filesystem::path& folder)
{
    struct statfs info;
    if (::statfs(folder.c_str(), &info) != 0)
        return false;
    return info.f_type != fuse_magic;
}

}

struct DurableFiles::State {
    std::optional<FileSystemSync> file_system;
    std::filesystem::path folder;
    FlushGroup groups;
    // Files come from more than one thread.
    std::mutex groups_mutex;
};

DurableFiles::DurableFiles(std::unique_ptr<State> state) : m_state(std::move(state)) {}
DurableFiles::DurableFiles(DurableFiles&& other) noexcept = default;
DurableFiles& DurableFiles::operator=(DurableFiles&& other) noexcept = default;
DurableFiles::~DurableFiles() = default;

std::expected<DurableFiles, FlushFailure> DurableFiles::begin(const std::filesystem::path& folder)
{
    auto state = std::make_unique<State>();
    state->folder = folder;
    if (flushes_whole_file_system(folder)) {
        auto opened = FileSystemSync::open(folder);
        if (!opened)
            return std::unexpected(FlushFailure { folder, opened.error() });
        state->file_system.emplace(std::move(*opened));
    }
    return DurableFiles(std::move(state));
}

std::expected<void, FlushFailure> DurableFiles::add(OutputFile file, std::filesystem::path path)
{
    // With the whole file system flushed at the end, a file needs nothing
    // before: it is closed here. Starting each one's write-back at once
    // measured no faster, quiet or beside a heavy writer.
    if (m_state->file_system)
        return {};
    std::lock_guard lock(m_state->groups_mutex);
    return m_state->groups.add(std::move(file), std::move(path));
}

std::expected<void, FlushFailure> DurableFiles::finish()
{
    if (!m_state->file_system)
        return m_state->groups.flush_all();
    if (auto flushed = m_state->file_system->flush(); !flushed)
        return std::unexpected(FlushFailure { m_state->folder, flushed.error() });
    return {};
}

}
