#include "platform/interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <pthread.h>

namespace hm::platform {

// SIGINT stays blocked in every thread (threads started later inherit the
// mask); one thread takes it with sigwait, so the handler runs as ordinary
// code, not in a signal handler.
struct InterruptWatch::State {
    std::function<void()> handler;
    sigset_t previous_mask {};
    std::atomic<bool> stopping { false };
    std::thread waiter;
};

std::expected<InterruptWatch, SystemError> InterruptWatch::start(std::function<void()> handler)
{
    auto state = std::make_unique<State>();
    state->handler = std::move(handler);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    if (int err = pthread_sigmask(SIG_BLOCK, &interrupt, &state->previous_mask); err != 0)
        return std::unexpected(SystemError::from_errno(err));
    State* raw = state.get();
    state->waiter = std::thread([raw, interrupt] {
        for (;;) {
            int signal = 0;
            if (sigwait(&interrupt, &signal) != 0 || raw->stopping)
                return;
            raw->handler();
        }
    });
    return InterruptWatch(std::move(state));
}

InterruptWatch::InterruptWatch(std::unique_ptr<State> state) : m_state(std::move(state)) {}
InterruptWatch::InterruptWatch(InterruptWatch&&) noexcept = default;
InterruptWatch& InterruptWatch::operator=(InterruptWatch&&) noexcept = default;

InterruptWatch::~InterruptWatch()
{
    if (!m_state)
        return;
    // The waiting thread is woken by a signal of its own and sees it must end.
    m_state->stopping = true;
    pthread_kill(m_state->waiter.native_handle(), SIGINT);
    m_state->waiter.join();
    pthread_sigmask(SIG_SETMASK, &m_state->previous_mask, nullptr);
}

}
