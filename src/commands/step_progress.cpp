#include "commands/step_progress.hpp"

#include "commands/app_handle.hpp"

namespace hm {

namespace {

std::string_view operation_name(ProgressOperation operation)
{
    switch (operation) {
    case ProgressOperation::install_mod:
        return "install_mod";
    case ProgressOperation::install_app_update:
        return "install_app_update";
    }
    return "install_mod";
}

std::string_view step_name(ProgressStep step)
{
    switch (step) {
    case ProgressStep::download:
        return "download";
    case ProgressStep::verify:
        return "verify";
    case ProgressStep::unpack:
        return "unpack";
    case ProgressStep::swap:
        return "swap";
    }
    return "download";
}

}

StepProgress::StepProgress(ProgressTarget target, ProgressStep step, std::optional<std::uint64_t> total)
    : m_target(target), m_step(step), m_total(total)
{
    if (!m_target.app)
        return;
    // The page shows the bar from the step's start, before any byte moved.
    send();
    m_last_sent = std::chrono::steady_clock::now();
    m_next_look = look_stride;
}

void StepProgress::set(std::uint64_t done)
{
    m_done = done;
    if (m_target.app)
        look();
}

void StepProgress::finish() { send(); }

void StepProgress::finish_at(std::uint64_t done)
{
    m_done = done;
    send();
}

void StepProgress::look()
{
    m_next_look = m_done + look_stride;
    auto now = std::chrono::steady_clock::now();
    if (now - m_last_sent < interval)
        return;
    send();
    m_last_sent = now;
}

void StepProgress::send() noexcept
{
    if (!m_target.app)
        return;
    try {
        Json payload {
            { "operation", operation_name(m_target.operation) },
            { "step", step_name(m_step) },
            { "done", m_done },
            { "total", m_total ? Json(*m_total) : Json(nullptr) },
        };
        m_target.app->emit(progress_event, payload);
    } catch (...) {
        // Like a progress line, an event that cannot be sent changes nothing.
    }
}

}
