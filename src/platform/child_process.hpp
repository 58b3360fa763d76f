#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "errors/system_error.hpp"

namespace hm::platform {

// A helper program running alongside this one (the local dev service in
// tests and benchmarks). Its standard input is a pipe this object holds open,
// so a child that watches it ends even when this process dies; its standard
// output is read line by line; its standard error is inherited.
class ChildProcess {
public:
    // An empty handle: no child.
    ChildProcess() = default;
    static std::expected<ChildProcess, SystemError> start(const std::string& program,
        const std::vector<std::string>& args);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The next line of standard output without its line end; nothing when the
    // output ended or the time passed first.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // Asks the child to end, forces it after a grace period, and waits for it.
    void stop() noexcept;

    int id() const { return m_pid; }

private:
    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_pending;
};

// This process's child processes that still exist (running or not yet waited
// for), with their program names. Lets tests prove that nothing outlives a call.
struct ChildInfo {
    int pid = 0;
    std::string name;
};
std::vector<ChildInfo> child_processes();

}
