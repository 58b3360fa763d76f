#include "platform/flush_group.hpp"

namespace hm::platform {

std::expected<void, FlushFailure> FlushGroup::add(OutputFile file, std::filesystem::path path)
{
    file.start_writing_to_disk();
    m_pending.push_back(Pending { std::move(file), std::move(path) });
    if (m_pending.size() >= files_flushed_together)
        return flush_all();
    return {};
}

std::expected<void, FlushFailure> FlushGroup::flush_all()
{
    while (!m_pending.empty()) {
        Pending oldest = std::move(m_pending.front());
        m_pending.pop_front();
        if (auto flushed = oldest.file.flush_to_disk(); !flushed)
            return std::unexpected(FlushFailure { std::move(oldest.path), flushed.error() });
        oldest.file.close();
    }
    return {};
}

}
