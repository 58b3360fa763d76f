#include "shell/main_thread_queue.hpp"

namespace hm::shell {

std::shared_ptr<MainThreadQueue> MainThreadQueue::create(Wake wake)
{
    return std::shared_ptr<MainThreadQueue>(new MainThreadQueue(std::move(wake)));
}

MainThreadQueue::MainThreadQueue(Wake wake) : m_wake(std::move(wake)), m_main_thread(std::this_thread::get_id()) {}

bool MainThreadQueue::post(std::function<void()> job)
{
    bool need_wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_jobs.push_back(std::move(job));
        // One wake-up serves every job queued before the drain runs.
        need_wake = !m_wake_pending;
        m_wake_pending = true;
    }
    if (need_wake)
        m_wake(shared_from_this());
    return true;
}

void MainThreadQueue::drain()
{
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(m_mutex);
        m_wake_pending = false;
        if (m_closed)
            return;
        jobs.swap(m_jobs);
    }
    for (auto& job : jobs) {
        // A job may close the queue (the window went away): the rest are dropped.
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
        }
        job();
    }
}

void MainThreadQueue::close()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_jobs);
    }
    // Destroyed outside the lock: a job's destructor may post again.
}

}
