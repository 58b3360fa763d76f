#include "platform/durable_files.hpp"

#include <mutex>

#include "platform/flush_group.hpp"

namespace hm::platform {

// Flushing a whole volume needs an administrator's rights on Windows, so
// each file is flushed (FlushFileBuffers), in groups.
struct DurableFiles::State {
    FlushGroup groups;
    // Files come from more than one thread.
    std::mutex groups_mutex;
};

DurableFiles::DurableFiles(std::unique_ptr<State> state) : m_state(std::move(state)) {}
DurableFiles::DurableFiles(DurableFiles&& other) noexcept = default;
DurableFiles& DurableFiles::operator=(DurableFiles&& other) noexcept = default;
DurableFiles::~DurableFiles() = default;

std::expected<DurableFiles, FlushFailure> DurableFiles::begin(const std::filesystem::path&)
{
    return DurableFiles(std::make_unique<State>());
}

std::expected<void, FlushFailure> DurableFiles::add(OutputFile file, std::filesystem::path path)
{
    std::lock_guard lock(m_state->groups_mutex);
    return m_state->groups.add(std::move(file), std::move(path));
}

std::expected<void, FlushFailure> DurableFiles::finish() { return m_state->groups.flush_all(); }

}
