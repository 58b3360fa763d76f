#include "platform/child_process.hpp"

#include <windows.h>

#include <tlhelp32.h>

#include <thread>
#include <utility>

#include "platform/win32/launcher.hpp"

namespace hm::platform {

using namespace win32;

namespace {

// The members keep kernel handles as int: handle values are guaranteed to
// fit in 32 bits, which is what lets 32- and 64-bit processes share them.
int to_int(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }
HANDLE to_handle(int value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }

void close_int_handle(int& value)
{
    if (value >= 0) {
        ::CloseHandle(to_handle(value));
        value = -1;
    }
}

}

std::expected<ChildProcess, SystemError> ChildProcess::start(const std::string& program,
    const std::vector<std::string>& args)
{
    auto in = make_pipe();
    if (!in)
        return std::unexpected(in.error());
    auto out = make_pipe();
    if (!out)
        return std::unexpected(out.error());
    auto started = start_process(program, args, { in->read.get(), out->write.get(), ::GetStdHandle(STD_ERROR_HANDLE) });
    if (!started)
        return std::unexpected(started.error());
    ChildProcess child;
    child.m_pid = static_cast<int>(started->id);
    child.m_stdin = to_int(in->write.release());
    child.m_stdout = to_int(out->read.release());
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_stdin(std::exchange(other.m_stdin, -1))
    , m_stdout(std::exchange(other.m_stdout, -1))
    , m_pending(std::move(other.m_pending))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_stdin = std::exchange(other.m_stdin, -1);
        m_stdout = std::exchange(other.m_stdout, -1);
        m_pending = std::move(other.m_pending);
    }
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (m_stdout < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // Anonymous pipes cannot be waited on with a time limit: look, then
        // read only what is there.
        DWORD available = 0;
        if (!::PeekNamedPipe(to_handle(m_stdout), nullptr, 0, nullptr, &available, nullptr)) {
            close_int_handle(m_stdout);
            continue;
        }
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char buffer[4096];
        DWORD n = 0;
        if (!::ReadFile(to_handle(m_stdout), buffer, available < sizeof buffer ? available : sizeof buffer, &n,
                nullptr)
            || n == 0) {
            close_int_handle(m_stdout);
            continue;
        }
        m_pending.append(buffer, n);
    }
}

void ChildProcess::stop() noexcept
{
    if (m_pid > 0) {
        // A child that watches its input ends when it closes.
        close_int_handle(m_stdin);
        HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(m_pid));
        if (process) {
            if (::WaitForSingleObject(process, 2000) != WAIT_OBJECT_0) {
                ::TerminateProcess(process, 1);
                ::WaitForSingleObject(process, INFINITE);
            }
            ::CloseHandle(process);
        }
        m_pid = -1;
    }
    close_int_handle(m_stdin);
    close_int_handle(m_stdout);
}

std::vector<ChildInfo> child_processes()
{
    std::vector<ChildInfo> out;
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid())
        return out;
    const DWORD self = ::GetCurrentProcessId();
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == self && entry.th32ProcessID != self)
            out.push_back({ static_cast<int>(entry.th32ProcessID), narrow(entry.szExeFile) });
    }
    return out;
}

}
