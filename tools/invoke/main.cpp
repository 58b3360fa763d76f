// hollowmere-invoke: runs one command of the companion's table from the
// command line. Prints the reply JSON on stdout (exit 0), a CommandError's
// JSON on stdout (exit 1), or an argument error on stderr (exit 2). Progress
// lines go to stderr as "log: <line>", progress events as "progress: <json>",
// and text a command puts on the clipboard as "clipboard: <line>". Ctrl+C
// during install_mod or install_app_update cancels it as the page's Cancel
// button does; once it has stopped, the tool exits with 130.
#include <cstdlib>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_registry.hpp"
#include "commands/app_handle.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "commands/progress_log.hpp"
#include "commands/step_progress.hpp"
#include "platform/dll_search.hpp"
#include "platform/interrupt.hpp"
#include "platform/paths.hpp"
#include "platform/program_arguments.hpp"

namespace {

class InvokeApp final : public hm::AppHandle {
public:
    void emit(std::string_view event, const hm::Json& payload) noexcept override
    {
        try {
            std::lock_guard lock(m_mutex);
            if (event == hm::log_event && payload.is_string())
                std::cerr << "log: " << payload.get<std::string>() << std::endl;
            else if (event == hm::progress_event)
                std::cerr << "progress: " << hm::to_wire(payload) << std::endl;
            else
                std::cerr << "event " << event << ": " << hm::to_wire(payload) << std::endl;
        } catch (...) {
        }
    }

    std::optional<std::filesystem::path> pick_folder(std::string_view) override
    {
        // The tool stands in for the dialog: the folder comes from the
        // environment, and an empty or missing value means cancelled.
        auto chosen = hm::platform::env("HOLLOWMERE_PICK_FOLDER");
        if (!chosen || chosen->empty())
            return std::nullopt;
        return std::filesystem::path(*chosen);
    }

    void exit_after(std::chrono::milliseconds, int) override
    {
        // The tool ends by itself right after printing the reply.
    }

    std::expected<void, hm::SystemError> copy_text(std::string_view text) override
    {
        // The tool has no window to own a clipboard: the text goes to the
        // error stream, a line at a time, where the reply JSON cannot be mixed
        // up with it.
        std::lock_guard lock(m_mutex);
        std::string_view rest = text;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            std::cerr << "clipboard: " << rest.substr(0, end) << "\n";
            rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
        }
        std::cerr.flush();
        return {};
    }

private:
    std::mutex m_mutex;
};

// The commands whose work Ctrl+C may stop.
std::optional<hm::ProgressOperation> cancellable_operation(std::string_view command)
{
    if (command == "install_mod")
        return hm::ProgressOperation::install_mod;
    if (command == "install_app_update")
        return hm::ProgressOperation::install_app_update;
    return std::nullopt;
}

bool is_cancelled(const std::string& error_body)
{
    try {
        const hm::Json error = hm::Json::parse(error_body);
        return error.value("kind", "") == hm::kind_code(hm::ErrorKind::Cancelled);
    } catch (const std::exception&) {
        return false;
    }
}

int usage()
{
    std::cerr << "usage: hollowmere-invoke COMMAND ['{\"json\":\"args\"}'] [--service-base URL]\n";
    return 64;
}

}

int main(int argc, char** argv)
{
    hm::platform::load_libraries_from_the_system_folder_only();
    std::string command;
    std::string args_text = "{}";
    bool have_args = false;
    hm::ServiceConfig service = hm::ServiceConfig::compiled_in();
#ifdef HOLLOWMERE_INVOKE_TEST_RELEASE_KEYS
    // A test-only build of the tool: the tests make their release keys when
    // they run, so this copy takes them from the environment.
    if (const char* keys = std::getenv("HOLLOWMERE_TEST_RELEASE_KEYS"))
        service.release_keys = hm::ServiceConfig::split_keys(keys);
#endif
    const std::vector<std::string> arguments = hm::platform::program_arguments(argc, argv);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--service-base") {
            if (i + 1 >= arguments.size())
                return usage();
            service.base = arguments[++i];
        } else if (command.empty()) {
            command = arg;
        } else if (!have_args) {
            args_text = arg;
            have_args = true;
        } else {
            return usage();
        }
    }
    if (command.empty())
        return usage();

    hm::Json args;
    try {
        args = hm::Json::parse(args_text);
    } catch (const std::exception& e) {
        std::cerr << "arguments are not JSON: " << e.what() << "\n";
        return 2;
    }

    InvokeApp app;
    hm::AppState state;
    hm::init_app_state(state);
    hm::start_companion_log(state, "hollowmere-invoke");
    // Started before the pool's threads, which must not be handed Ctrl+C.
    std::optional<hm::platform::InterruptWatch> interrupts;
    if (auto operation = cancellable_operation(command)) {
        auto watch = hm::platform::InterruptWatch::start([&state, operation = *operation] {
            if (state.cancel_switch(operation)->request())
                std::cerr << "log: Cancelling…" << std::endl;
        });
        if (watch)
            interrupts = std::move(*watch);
    }
    hm::Context ctx { app, state, service };
    hm::CommandTable table = hm::make_command_table();
    std::promise<hm::Reply> done;
    auto reply_future = done.get_future();
    hm::Reply reply;
    {
        hm::BlockingPool pool;
        table.dispatch(ctx, pool, command, args, [&done](hm::Reply r) { done.set_value(std::move(r)); });
        reply = reply_future.get();
    }
    switch (reply.status) {
    case hm::Reply::Status::Ok:
        std::cout << reply.body << std::endl;
        return 0;
    case hm::Reply::Status::Error:
        std::cout << reply.body << std::endl;
        // The shell's code for a program ended by Ctrl+C.
        return is_cancelled(reply.body) ? 130 : 1;
    case hm::Reply::Status::Rejected:
        std::cerr << reply.body << std::endl;
        return 2;
    }
    return 1;
}
