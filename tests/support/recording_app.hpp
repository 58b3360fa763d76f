#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"

namespace hm::test {

// An application handle that keeps the progress lines and progress events a
// command sends, from whichever thread sends them, and the text it copies.
// Nothing else reaches it: no dialog, no exit.
class RecordingApp final : public AppHandle {
public:
    // One event as sent: its name, payload and when it came.
    struct Sent {
        std::string event;
        Json payload;
        std::chrono::steady_clock::time_point at;
    };

    // Called on the sending thread after each line is kept.
    std::function<void(const std::string&)> on_line;
    // Called on the sending thread after each progress event is kept.
    std::function<void(const Json&)> on_progress;

    void emit(std::string_view event, const Json& payload) noexcept override;
    std::optional<std::filesystem::path> pick_folder(std::string_view) override { return std::nullopt; }
    void exit_after(std::chrono::milliseconds, int) override {}
    std::expected<void, SystemError> copy_text(std::string_view text) override;

    // The lines so far.
    std::vector<std::string> lines();
    // The lines so far, forgetting them and the events.
    std::vector<std::string> take();
    // Lines and progress events so far, in the order sent, forgetting them.
    std::vector<Sent> take_sent();
    // Every text put on the clipboard so far, oldest first.
    std::vector<std::string> copied();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<Sent> m_sent;
    std::vector<std::string> m_copied;
};

}
