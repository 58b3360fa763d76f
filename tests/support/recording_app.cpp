#include "support/recording_app.hpp"

#include <utility>

#include "commands/progress_log.hpp"
#include "commands/step_progress.hpp"

namespace hm::test {

void RecordingApp::emit(std::string_view event, const Json& payload) noexcept
{
    const auto at = std::chrono::steady_clock::now();
    const bool is_line = event == log_event && payload.is_string();
    if (!is_line && event != progress_event)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back(Sent { std::string(event), payload, at });
        if (is_line)
            m_lines.push_back(payload.get<std::string>());
    }
    if (is_line && on_line)
        on_line(payload.get<std::string>());
    if (!is_line && on_progress)
        on_progress(payload);
}

std::vector<std::string> RecordingApp::lines()
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> RecordingApp::take()
{
    std::lock_guard lock(m_mutex);
    m_sent.clear();
    return std::exchange(m_lines, {});
}

std::vector<RecordingApp::Sent> RecordingApp::take_sent()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    return std::exchange(m_sent, {});
}

std::expected<void, SystemError> RecordingApp::copy_text(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    m_copied.emplace_back(text);
    return {};
}

std::vector<std::string> RecordingApp::copied()
{
    std::lock_guard lock(m_mutex);
    return m_copied;
}

}
