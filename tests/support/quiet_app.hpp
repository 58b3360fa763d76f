#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "commands/app_handle.hpp"

namespace hm::test {

// An application handle that lets everything a command sends go, with no
// folder dialog and no clipboard: for running a command where nothing it
// sends is looked at, and for measuring one without the cost of keeping its
// progress.
class QuietApp final : public AppHandle {
public:
    void emit(std::string_view, const Json&) noexcept override {}
    std::optional<std::filesystem::path> pick_folder(std::string_view) override { return std::nullopt; }
    void exit_after(std::chrono::milliseconds, int) override {}
};

}
