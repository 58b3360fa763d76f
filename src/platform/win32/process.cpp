#include "platform/process.hpp"

#include <thread>

#include "platform/win32/launcher.hpp"

namespace hm::platform {

using namespace win32;

namespace {

void read_all(HANDLE pipe, std::string& sink)
{
    char buffer[16384];
    DWORD n = 0;
    // Ends when the child and every copy of the write end are gone.
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        sink.append(buffer, n);
}

// Reads the standard output up to the limit; past it the child is ended and
// nothing more is read.
void read_output(HANDLE pipe, HANDLE process, ProcessOutcome& outcome, std::size_t max_output)
{
    char buffer[16384];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        outcome.out.append(buffer, n);
        if (outcome.out.size() > max_output) {
            outcome.out.resize(max_output);
            outcome.out_cut = true;
            ::TerminateProcess(process, 1);
            return;
        }
    }
}

}

std::expected<ProcessOutcome, SystemError> run_captured(const std::string& program,
    const std::vector<std::string>& args, const WhileWaiting& while_waiting, std::size_t max_output)
{
    auto input = open_null_input();
    if (!input)
        return std::unexpected(input.error());
    auto out = make_pipe();
    if (!out)
        return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err)
        return std::unexpected(err.error());

    auto started = start_process(program, args, { input->get(), out->write.get(), err->write.get() });
    // Only the child holds the write ends now, so reading ends with it.
    out->write.reset();
    err->write.reset();
    if (!started)
        return std::unexpected(started.error());

    ProcessOutcome outcome;
    {
        // Both pipes at once: a child that fills one while this side waits
        // on the other would never finish.
        std::jthread error_reader([&] { read_all(err->read.get(), outcome.err); });
        if (!while_waiting.tick) {
            read_output(out->read.get(), started->process.get(), outcome, max_output);
        } else {
            // This thread keeps the ticks; the output gets a reader of its own.
            std::jthread output_reader(
                [&] { read_output(out->read.get(), started->process.get(), outcome, max_output); });
            const auto wait_ms = static_cast<DWORD>(while_waiting.interval.count());
            while (::WaitForSingleObject(started->process.get(), wait_ms) == WAIT_TIMEOUT) {
                if (while_waiting.tick() == ChildWait::stop_child) {
                    ::TerminateProcess(started->process.get(), 1);
                    ::WaitForSingleObject(started->process.get(), INFINITE);
                    break;
                }
            }
        }
    }
    auto code = wait_exit_code(started->process.get());
    if (!code)
        return std::unexpected(code.error());
    outcome.exit_code = *code;
    return outcome;
}

std::expected<int, SystemError> run_inheriting(const std::string& program, const std::vector<std::string>& args)
{
    auto input = open_null_input();
    if (!input)
        return std::unexpected(input.error());
    auto started = start_process(program, args,
        { input->get(), ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE) });
    if (!started)
        return std::unexpected(started.error());
    return wait_exit_code(started->process.get());
}

std::expected<void, SystemError> spawn_detached(const std::filesystem::path& executable,
    const std::vector<std::string>& args)
{
    // A group of its own, so this process ending does not touch it.
    auto started = start_process(narrow(executable.native()), args, {}, CREATE_NEW_PROCESS_GROUP);
    if (!started)
        return std::unexpected(started.error());
    return {};
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}
