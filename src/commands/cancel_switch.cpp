#include "commands/cancel_switch.hpp"

namespace hm {

CancelSwitch::Running CancelSwitch::start(const std::shared_ptr<CancelSwitch>& cancel)
{
    std::lock_guard lock(cancel->m_mutex);
    cancel->m_running = true;
    cancel->m_committed = false;
    cancel->m_requested = false;
    return Running(cancel);
}

bool CancelSwitch::request()
{
    std::lock_guard lock(m_mutex);
    if (!m_running || m_committed)
        return false;
    m_requested = true;
    return true;
}

std::expected<void, CommandError> CancelSwitch::check() const
{
    if (requested())
        return std::unexpected(CommandError::cancelled());
    return {};
}

std::expected<void, CommandError> CancelSwitch::commit()
{
    std::lock_guard lock(m_mutex);
    if (m_requested)
        return std::unexpected(CommandError::cancelled());
    m_committed = true;
    return {};
}

void CancelSwitch::stop_running()
{
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_committed = false;
    m_requested = false;
}

}
