#include "shell/page_recovery.hpp"

namespace hm::shell {

PageRecovery::Action PageRecovery::page_lost(Clock::time_point now)
{
    if (m_gave_up)
        return Action::GiveUp;
    m_losses.push_back(now);
    while (!m_losses.empty() && now - m_losses.front() >= loss_window)
        m_losses.pop_front();
    if (static_cast<int>(m_losses.size()) >= losses_before_giving_up) {
        m_gave_up = true;
        return Action::GiveUp;
    }
    return Action::Reload;
}

bool HangWatch::reported(Clock::time_point now)
{
    if (m_reports > 0 && now - m_last > same_hang)
        m_reports = 0;
    m_last = now;
    if (++m_reports < reports_before_reload)
        return false;
    m_reports = 0;
    return true;
}

}
