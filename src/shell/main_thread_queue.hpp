#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace hm::shell {

// Carries work from any thread to the thread that runs the window's event
// loop. The backend supplies `wake`, which must be callable from any thread
// and make the loop call drain() soon. After close() nothing runs any more:
// queued jobs are dropped unrun (so whoever waits on one learns it through
// its own broken promise) and later posts are refused.
class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
public:
    using Wake = std::function<void(std::shared_ptr<MainThreadQueue>)>;

    // Made on the main thread, which it remembers.
    static std::shared_ptr<MainThreadQueue> create(Wake wake);

    // False when the queue is closed; the job is then destroyed unrun.
    bool post(std::function<void()> job);
    // Runs every queued job; called by the backend on the main thread.
    void drain();
    void close();

    bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

private:
    explicit MainThreadQueue(Wake wake);

    Wake m_wake;
    std::thread::id m_main_thread;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_wake_pending = false;
    bool m_closed = false;
};

}
