#include "commands/blocking_pool.hpp"

#include <chrono>
#include <thread>

namespace hm {

BlockingPool::BlockingPool(std::size_t max_threads) : m_max_threads(max_threads) {}

BlockingPool::~BlockingPool()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_all_done.wait(lock, [this] { return m_live == 0; });
}

void BlockingPool::submit(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (m_idle < m_jobs.size() && m_live < m_max_threads) {
        ++m_live;
        std::thread([this] { worker_loop(); }).detach();
    } else {
        m_wake.notify_one();
    }
}

void BlockingPool::worker_loop()
{
    using namespace std::chrono_literals;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_jobs.empty()) {
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        if (m_stopping)
            break;
        ++m_idle;
        bool woke = m_wake.wait_for(lock, 10s, [this] { return !m_jobs.empty() || m_stopping; });
        --m_idle;
        if (!woke)
            break;
    }
    --m_live;
    if (m_live == 0)
        m_all_done.notify_all();
}

}
