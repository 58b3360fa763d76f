#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "errors/system_error.hpp"

namespace hm::platform {

// While it lives, Ctrl+C in the console (SIGINT; Ctrl+C or Ctrl+Break on
// Windows) no longer ends the process: the handler is called instead, on a
// thread of its own, once for each press. Start it before any other thread,
// so that none of them is handed the signal.
class InterruptWatch {
public:
    static std::expected<InterruptWatch, SystemError> start(std::function<void()> handler);

    InterruptWatch(InterruptWatch&&) noexcept;
    InterruptWatch& operator=(InterruptWatch&&) noexcept;
    ~InterruptWatch();

    struct State;

private:
    explicit InterruptWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
