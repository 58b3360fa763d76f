#pragma once

// The stand-in runtime's shared part: the step file, the transcript, the
// faults a step file asks for, the queue that runs work later from the
// message loop of the thread that created the environment, and the steps.

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "processes.hpp"
#include "transcript.hpp"

namespace standin {

class WebView;

// Whether the call has a completion handler that a fault may be sent to
// instead of the call's return value.
enum class Completion { None, Handler };

struct CallOutcome {
    // What the call returns.
    HRESULT now = S_OK;
    // What its completion handler receives.
    HRESULT later = S_OK;
};

class Runtime {
public:
    // The runtime of this process, made by the first environment creation
    // on the thread that asked; null before. It lives until the process ends.
    static Runtime* instance();
    static Runtime& start();

    // The step file was read; otherwise environment creation fails with
    // setup_error() and the reason is in the transcript.
    bool ready() const { return m_ready; }
    HRESULT setup_error() const { return m_setup_error; }

    // Writes the call's line and answers whether it fails: `state` is the
    // object's own failure (closed, or its browser process gone), a call
    // from another thread fails like the real runtime's, and the step
    // file's faults come last.
    CallOutcome call(Line line, Completion completion = Completion::None, HRESULT state = S_OK);
    void event(Line line);

    // Runs the task from the message loop, after what is already queued.
    void post(std::function<void()> task);
    // Runs the task from the message loop once `ms` milliseconds passed.
    void after(UINT ms, std::function<void()> task);

    // A controller was handed to the host: its webview is the one the steps
    // act on. The first one starts the steps.
    void controller_created(WebView* view);
    // The webview is closed or its browser process is gone.
    void view_gone(WebView* view);
    WebView* current_view() const { return m_view; }
    // The browser's helper processes (one browser at a time).
    HelperProcesses& helpers() { return m_helpers; }

    // Whether the step file's "interfaces" withholds the named interface.
    bool withholds(const std::string& interface_name) const;
    // Milliseconds a controller takes to be created ("controller_delay_ms").
    UINT controller_delay_ms() const { return m_controller_delay_ms; }

    // Scheme, host and port of the first URI the host navigated to.
    void host_navigated(const std::string& uri);
    std::string expand(const std::string& text) const;

private:
    Runtime();
    void read_step_file();
    std::optional<HRESULT> take_fault(const std::string& name, Completion completion, bool& later);

    void run_next_step();
    void run_step(size_t index, const nlohmann::json& step);
    void step_done();
    void begin_wait(size_t index, const nlohmann::json& step, std::uint64_t counted_after);
    bool wait_matches(const std::string& name, std::optional<std::uint64_t> settled) const;
    void finish_wait(std::uint64_t matched);
    void report_failure(size_t index, const nlohmann::json& name, COREWEBVIEW2_PROCESS_FAILED_KIND kind, int left,
        UINT every_ms);

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK watch_message_boxes(int code, WPARAM wparam, LPARAM lparam);

    struct Fault {
        HRESULT result;
        // Calls left to fail; negative: every call.
        int remaining;
        bool in_completion;
    };
    struct CallRecord {
        std::uint64_t sequence;
        std::string name;
        std::optional<std::uint64_t> settled;
    };
    struct Wait {
        size_t step;
        std::vector<std::string> names;
        std::optional<std::uint64_t> settle;
        std::uint64_t after_sequence;
        std::uint64_t generation;
    };

    DWORD m_thread = 0;
    HWND m_hwnd = nullptr;
    HHOOK m_message_box_hook = nullptr;
    Transcript m_transcript;
    bool m_ready = false;
    HRESULT m_setup_error = S_OK;
    std::map<std::string, Fault> m_faults;
    std::map<std::string, bool> m_interfaces;
    UINT m_controller_delay_ms = 0;

    std::deque<std::function<void()>> m_tasks;
    std::map<UINT_PTR, std::function<void()>> m_timers;
    UINT_PTR m_last_timer = 0;

    WebView* m_view = nullptr;
    HelperProcesses m_helpers;
    // The host's top-level window, for the close step.
    HWND m_host_window = nullptr;
    std::string m_origin;

    nlohmann::json m_steps = nlohmann::json::array();
    bool m_steps_started = false;
    size_t m_next_step = 0;
    std::vector<CallRecord> m_calls;
    std::uint64_t m_sequence = 0;
    // Calls up to these did not count for the step that is running.
    std::uint64_t m_previous_step_began = 0;
    std::uint64_t m_consumed = 0;
    std::optional<Wait> m_wait;
    std::uint64_t m_wait_generation = 0;
};

// HRESULT_FROM_WIN32(ERROR_INVALID_STATE): what a closed webview answers.
inline const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

std::string hresult_text(HRESULT result);

}
