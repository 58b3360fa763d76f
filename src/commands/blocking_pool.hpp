#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace hm {

// Threads for work that blocks on files, processes and the network. Threads
// are made on demand (none exist until the first job) up to a limit, and an
// idle thread ends after a while, so an idle app keeps no threads around.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 32);
    // Waits for queued and running jobs, so no reply is lost.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(std::function<void()> job);

private:
    void worker_loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_all_done;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_max_threads;
    std::size_t m_live = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}
