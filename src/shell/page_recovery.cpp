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
    if (!m_first || now - m_last > same_hang)
        m_first = now;
    m_last = now;
    if (now - *m_first < hang_before_reload)
        return false;
    m_first.reset();
    return true;
}

}
