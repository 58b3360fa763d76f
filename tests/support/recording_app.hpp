#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"

namespace hm::test {

// An application handle that keeps the progress lines a command sends, from
// whichever thread sends them. Nothing else reaches it: no dialog, no exit.
class RecordingApp final : public AppHandle {
public:
    // Called on the sending thread after each line is kept.
    std::function<void(const std::string&)> on_line;

    void emit(std::string_view event, const Json& payload) noexcept override;
    std::optional<std::filesystem::path> pick_folder(std::string_view) override { return std::nullopt; }
    void exit_after(std::chrono::milliseconds, int) override {}

    // The lines so far.
    std::vector<std::string> lines();
    // The lines so far, forgetting them.
    std::vector<std::string> take();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}
