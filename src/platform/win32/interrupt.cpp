#include "platform/interrupt.hpp"

#include <atomic>

#include <windows.h>

#include "platform/win32/win32_util.hpp"

namespace hm::platform {

struct InterruptWatch::State {
    std::function<void()> handler;
};

namespace {

// The console calls a plain function, on a thread it makes for each press;
// this is the one way to reach the watch from there. One watch at a time.
std::atomic<InterruptWatch::State*> current_watch { nullptr };

BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (InterruptWatch::State* state = current_watch.load()) {
        state->handler();
        return TRUE;
    }
    return FALSE;
}

}

std::expected<InterruptWatch, SystemError> InterruptWatch::start(std::function<void()> handler)
{
    auto state = std::make_unique<State>();
    state->handler = std::move(handler);
    current_watch = state.get();
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
        current_watch = nullptr;
        return std::unexpected(win32::last_error());
    }
    return InterruptWatch(std::move(state));
}

InterruptWatch::InterruptWatch(std::unique_ptr<State> state) : m_state(std::move(state)) {}
InterruptWatch::InterruptWatch(InterruptWatch&&) noexcept = default;
InterruptWatch& InterruptWatch::operator=(InterruptWatch&&) noexcept = default;

InterruptWatch::~InterruptWatch()
{
    if (!m_state)
        return;
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    current_watch = nullptr;
}

}
