#include "support/recording_app.hpp"

#include <utility>

#include "commands/progress_log.hpp"

namespace hm::test {

void RecordingApp::emit(std::string_view event, const Json& payload) noexcept
{
    if (event != progress_event || !payload.is_string())
        return;
    std::string line = payload.get<std::string>();
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    if (on_line)
        on_line(line);
}

std::vector<std::string> RecordingApp::lines()
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> RecordingApp::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_lines, {});
}

}
