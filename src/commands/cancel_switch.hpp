#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>

#include "errors/command_error.hpp"

namespace hm {

// Lets the player stop a long download while nothing has changed yet. The
// operation asks it between and within its steps; once it commits (the swap
// begins) a stop is no longer taken, so the operation completes or rolls back
// as it would have anyway.
class CancelSwitch {
public:
    // The operation runs while this lives.
    class Running {
    public:
        explicit Running(std::shared_ptr<CancelSwitch> owner) : m_owner(std::move(owner)) {}
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running() { m_owner->stop_running(); }

    private:
        std::shared_ptr<CancelSwitch> m_owner;
    };

    // Marks the operation as running, with no stop asked yet.
    [[nodiscard]] static Running start(const std::shared_ptr<CancelSwitch>& cancel);

    // Asks the running operation to stop: true when it runs and has not
    // committed, so it will stop; false otherwise, changing nothing.
    bool request();

    // Whether a stop was asked; cheap enough to read while curl runs.
    bool requested() const noexcept { return m_requested.load(std::memory_order_relaxed); }

    // The "cancelled" failure once a stop was asked.
    std::expected<void, CommandError> check() const;

    // The point of no return: "cancelled" when a stop was asked before it;
    // after it, requests are refused.
    std::expected<void, CommandError> commit();

private:
    void stop_running();

    std::mutex m_mutex;
    bool m_running = false;
    bool m_committed = false;
    std::atomic<bool> m_requested { false };
};

}
