#pragma once

// The window shell: one native window hosting the system webview, the page
// served from memory under the app's own origin, and the bridge between the
// page and the command table.
//
// The shared part (this header, shell.cpp, bridge.cpp) owns everything that
// is the same on every system: the pending calls and the {id, cmd, args}
// envelope, replies and events as JSON, the hop from worker threads to the
// main thread, and the order of shutting down. A backend (gtk/ for WebKitGTK,
// webview2/ for WebView2 on Windows) supplies only the transport: the window,
// the webview, the scheme handler, the folder dialog and the event loop.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "commands/context.hpp"
#include "shell/bridge.hpp"
#include "shell/main_thread_queue.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_recovery.hpp"

namespace hm::shell {

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

struct WindowSpec {
    std::string label;
    std::string title;
    int width;
    int height;
    Rgb background;
    // PNG images of the window icon, any sizes; none means no icon.
    std::vector<std::span<const unsigned char>> icon_pngs;
};

// Automation lets a WebDriver session drive the window; only for tests.
enum class StartMode { Normal, Automation };

struct ShellConfig {
    WindowSpec window;
    PageAssets page;
    AppInfo app;
    StartMode mode = StartMode::Normal;
    // Names the webview's data folder.
    std::string app_id;
};

// The scheme and host the page is served under; its origin is 'self'.
// WebView2 serves the page under a reserved https name made from them.
inline constexpr std::string_view page_scheme = "hollowmere";
inline constexpr std::string_view page_host = "app";
std::string page_url(std::string_view path = "index.html");

// What a backend reports to the shared part, always on the main thread.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    // One message the page posted through the command channel.
    virtual void on_page_message(std::string_view message) = 0;
    // The process that drew the page is gone (a crash, memory, the player
    // ending it). The answer says whether to load the page again or to show
    // page_failed_text() instead. (Replies need no forgetting: each carries
    // the token of the document that asked, which no other document has.)
    virtual PageRecovery::Action on_page_lost() = 0;
};

// The one line the window shows in place of a page that keeps failing.
std::string page_failed_text();

// The transport of one system's webview. Every method except wake() and
// the constructor's caller runs on the main thread.
class Backend {
public:
    virtual ~Backend() = default;

    // Origins of the command channel for the connect-src directive.
    virtual std::vector<std::string> channel_sources() const = 0;
    // A JavaScript expression for a function that sends one string to
    // on_page_message().
    virtual std::string post_message_js() const = 0;
    // Asks the event loop to call queue->drain() soon; any thread.
    virtual MainThreadQueue::Wake waker() = 0;

    // Builds the window and webview, serves the page and loads it.
    virtual std::expected<void, std::string> open(const ShellConfig& config, const std::string& csp,
        const std::string& bootstrap, BackendHost& host) = 0;
    // Runs the event loop until quit() or the window closes; the exit code.
    virtual int run_loop() = 0;
    virtual void quit(int code) = 0;
    // Destroys the window and anything shown over it (an open dialog
    // reports "cancelled").
    virtual void close_window() = 0;
    // Runs a script in the page; failures are ignored.
    virtual void evaluate(const std::string& script) = 0;
    // Shows the folder dialog without waiting; `done` is called exactly once,
    // on the main thread, with the folder or nothing when cancelled.
    virtual void pick_folder(const std::string& title,
        std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // Puts plain text (UTF-8) on the system's clipboard, owned by the window.
    virtual std::expected<void, SystemError> set_clipboard_text(const std::string& text) = 0;
};

// Whether this build lets tests drive the window through WebDriver.
bool automation_supported();

// Starts the system's webview toolkit; fails when it cannot (no display).
std::expected<std::unique_ptr<Backend>, std::string> make_backend();

// Tells the player that the app could not start: the line goes to the error
// stream, or where the program has none (a Windows GUI program started from
// Explorer), into a message box that also says what the window needs.
void report_start_failure(const std::string& line);

// The application handle of the running window, and the bridge.
class Shell final : public AppHandle, private BackendHost {
public:
    Shell(std::unique_ptr<Backend> backend, const CommandTable& table, AppState& state, ServiceConfig service);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    std::expected<void, std::string> open(const ShellConfig& config);
    // Runs until the window closes or exit_after() fires, then waits for
    // work still running on blocking workers; the exit code.
    int run();

    void emit(std::string_view event, const Json& payload) noexcept override;
    std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
    void exit_after(std::chrono::milliseconds delay, int code) override;
    std::expected<void, SystemError> copy_text(std::string_view text) override;

    Context& context() { return m_context; }

private:
    void on_page_message(std::string_view message) override;
    PageRecovery::Action on_page_lost() override;
    void deliver(const std::string& page, std::uint64_t id, Reply reply);

    std::unique_ptr<Backend> m_backend;
    std::shared_ptr<MainThreadQueue> m_queue;
    const CommandTable& m_table;
    Context m_context;
    std::unique_ptr<BlockingPool> m_pool;
    PageRecovery m_recovery;
};

}
