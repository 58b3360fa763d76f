#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "errors/system_error.hpp"

namespace hm::platform {

struct ProcessOutcome {
    int exit_code = 0;
    std::string out;
    std::string err;
    // The standard output passed the limit it was given: the child was
    // ended forcibly (its exit code then tells nothing) and `out` holds only
    // the first bytes.
    bool out_cut = false;
};

// What a tick decides: let the child go on, or end it at once (a download
// that has grown past what it may be).
enum class ChildWait { go_on, stop_child };

// Work for the waiting thread while the child runs: the tick is called
// about every interval, never sooner than one interval after the last call
// ended, until the child is done. A child stopped by a tick is ended
// forcibly (its exit code then tells nothing) and no tick follows.
struct WhileWaiting {
    std::chrono::milliseconds interval { 100 };
    std::function<ChildWait()> tick;
};

// No limit on what a child may write to its standard output.
inline constexpr std::size_t unlimited_output = static_cast<std::size_t>(-1);

// Runs a program found by the system's usual program search, with empty
// standard input and no console window, capturing both output streams
// completely (read at the same time, so neither pipe can stall the child).
// Waits without a time limit. A child whose standard output grows past
// `max_output` bytes is ended there (`out_cut`), so an endless output never
// fills the memory. Fails only when the process cannot be created or waited
// for.
std::expected<ProcessOutcome, SystemError> run_captured(const std::string& program,
    const std::vector<std::string>& args, const WhileWaiting& while_waiting = {},
    std::size_t max_output = unlimited_output);

// Runs a program the same way but lets it inherit the standard output and
// error; returns its exit code.
std::expected<int, SystemError> run_inheriting(const std::string& program, const std::vector<std::string>& args);

// Starts an executable by path with the arguments and does not wait for it;
// it keeps running after this process ends.
std::expected<void, SystemError> spawn_detached(const std::filesystem::path& executable,
    const std::vector<std::string>& args);

// This process's id, as the system's process list shows it.
std::uint32_t current_process_id();

}
