#include "runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "objects.hpp"

namespace standin {

namespace {

constexpr const wchar_t* queue_class = L"HollowmereWebView2StandInQueue";
// A private message that tells the queue window to run one posted task.
constexpr UINT run_task = WM_APP + 1;
// How long a wait step lasts when it gives no timeout_ms.
constexpr std::uint64_t default_wait_ms = 10000;

// The one runtime of the process: the loader's functions are plain exports,
// so there is nowhere else to keep it.
Runtime* g_runtime = nullptr;

// The first call returns the buffer size that is needed, including the terminator, and 0 means the
// variable is unset. The second call returns the length without the terminator. For example, "ab"
// gives size 3 and got 2, so the resize drops the trailing null.
std::optional<std::wstring> environment(const wchar_t* name)
{
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD got = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(got);
    return value;
}

// Binary mode keeps the bytes exactly as stored. Chunks of 4096 are appended until fread returns
// 0, at end of file or on an error.
std::optional<std::string> read_all(const std::wstring& path)
{
    std::FILE* file = ::_wfopen(path.c_str(), L"rb");
    if (!file)
        return std::nullopt;
    std::string content;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        content.append(buffer, got);
    std::fclose(file);
    return content;
}

// "0x80004005" or a number.
std::optional<HRESULT> parse_hresult(const nlohmann::json& value)
{
    // A JSON integer is cast straight to an HRESULT. A string is parsed with base 0, so a "0x"
    // prefix reads as hex, a leading 0 as octal and anything else as decimal.
    if (value.is_number_integer())
        return static_cast<HRESULT>(value.get<std::int64_t>());
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        char* end = nullptr;
        unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
        // The whole string must be consumed and must not be empty. "0x80004005" passes, while
        // "0x8000 " and "" are refused.
        if (end && *end == '\0' && !text.empty())
            return static_cast<HRESULT>(parsed);
    }
    return std::nullopt;
}

// Picks the numeric id out of a script that calls the page's settle function. For
// "window.__hollowmereNative.settle(42,...)" this gives 42. A missing comma, an empty id or any
// non-digit before the comma gives nullopt.
std::optional<std::uint64_t> settled_call(const std::string& script)
{
    constexpr std::string_view prefix = "window.__hollowmereNative.settle(";
    if (!script.starts_with(prefix))
        return std::nullopt;
    size_t at = prefix.size();
    size_t end = script.find(',', at);
    if (end == std::string::npos || end == at)
        return std::nullopt;
    std::uint64_t id = 0;
    for (size_t i = at; i < end; ++i) {
        if (script[i] < '0' || script[i] > '9')
            return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(script[i] - '0');
    }
    return id;
}

// Maps a step file's failure name to the process-failed kind the view raises. An unknown name
// gives nullopt, and the step then fails as an unknown kind.
std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> failure_kind(const std::string& name)
{
    if (name == "frame_render_process_exited")
        return COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED;
    if (name == "gpu_process_exited")
        return COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED;
    if (name == "utility_process_exited")
        return COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED;
    if (name == "render_process_exited")
        return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    if (name == "render_process_unresponsive")
        return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    if (name == "browser_process_exited")
        return COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    return std::nullopt;
}

// The interfaces the stand-in's objects offer, by the names a step file
// uses for them.
struct NamedInterface {
    const IID* iid;
    const char* name;
};
// Pairs each interface's IID with its own name as a string, so a step file names interfaces
// exactly as the headers spell them.
#define STANDIN_NAMED(Name) { &IID_##Name, #Name }
const NamedInterface named_interfaces[] = {
    STANDIN_NAMED(ICoreWebView2Environment), STANDIN_NAMED(ICoreWebView2Environment2),
    STANDIN_NAMED(ICoreWebView2Environment3), STANDIN_NAMED(ICoreWebView2Environment4),
    STANDIN_NAMED(ICoreWebView2Environment5), STANDIN_NAMED(ICoreWebView2Environment6),
    STANDIN_NAMED(ICoreWebView2Environment7), STANDIN_NAMED(ICoreWebView2Environment8),
    STANDIN_NAMED(ICoreWebView2Controller), STANDIN_NAMED(ICoreWebView2Controller2), STANDIN_NAMED(ICoreWebView2),
    STANDIN_NAMED(ICoreWebView2_2),
    STANDIN_NAMED(ICoreWebView2Settings), STANDIN_NAMED(ICoreWebView2Settings2), STANDIN_NAMED(ICoreWebView2Settings3),
    STANDIN_NAMED(ICoreWebView2Settings4), STANDIN_NAMED(ICoreWebView2Settings5),
    STANDIN_NAMED(ICoreWebView2ProcessFailedEventArgs), STANDIN_NAMED(ICoreWebView2ProcessFailedEventArgs2),
    STANDIN_NAMED(ICoreWebView2ProcessInfo), STANDIN_NAMED(ICoreWebView2ProcessInfoCollection),
    STANDIN_NAMED(ICoreWebView2WebMessageReceivedEventArgs), STANDIN_NAMED(ICoreWebView2NavigationStartingEventArgs),
    STANDIN_NAMED(ICoreWebView2ContentLoadingEventArgs), STANDIN_NAMED(ICoreWebView2NavigationCompletedEventArgs),
    STANDIN_NAMED(ICoreWebView2NewWindowRequestedEventArgs), STANDIN_NAMED(ICoreWebView2WebResourceRequestedEventArgs),
    STANDIN_NAMED(ICoreWebView2WebResourceRequest), STANDIN_NAMED(ICoreWebView2WebResourceResponse),
    STANDIN_NAMED(ICoreWebView2HttpResponseHeaders), STANDIN_NAMED(ICoreWebView2HttpRequestHeaders),
    STANDIN_NAMED(ICoreWebView2HttpHeadersCollectionIterator),
};
#undef STANDIN_NAMED

}

// A query for one of the listed IIDs is refused only when the step file set that name to false.
// The refusal is also logged. IIDs that are not listed, and any query made before the runtime
// exists, are never withheld.
bool interface_withheld(REFIID iid)
{
    Runtime* runtime = Runtime::instance();
    if (!runtime)
        return false;
    for (const auto& known : named_interfaces) {
        if (IsEqualIID(iid, *known.iid)) {
            if (!runtime->withholds(known.name))
                return false;
            runtime->event(Line { { "event", "interface_withheld" }, { "interface", known.name } });
            return true;
        }
    }
    return false;
}

std::string hresult_text(HRESULT result)
{
    char text[16];
    // Formats as 0x plus eight upper-case hex digits, for example "0x80004005". That is 11
    // characters with the null, which fits the 16-character buffer.
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// Null until start() first runs.
Runtime* Runtime::instance() { return g_runtime; }

// The first call creates the runtime, and later calls return that same runtime.
Runtime& Runtime::start()
{
    if (!g_runtime)
        g_runtime = new Runtime();
    return *g_runtime;
}

// The creating thread is recorded as the only thread that call() accepts API calls from.
Runtime::Runtime() : m_thread(::GetCurrentThreadId())
{
    // Its windows and queued work call back into this DLL, so it stays
    // loaded for the life of the process even when the host frees it.
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
        reinterpret_cast<LPCWSTR>(&Runtime::start), &module);
    // The queue window is message-only (HWND_MESSAGE). It exists only to receive run_task and
    // WM_TIMER on this thread.
    WNDCLASSEXW wc { sizeof(wc) };
    wc.lpfnWndProc = &Runtime::procedure;
    wc.hInstance = module;
    wc.lpszClassName = queue_class;
    ::RegisterClassExW(&wc);
    m_hwnd = ::CreateWindowExW(0, queue_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);

    // The transcript is opened before the step file is read, so that read_step_file's error lines
    // are recorded too.
    if (auto log = environment(L"HOLLOWMERE_WEBVIEW2_STANDIN_LOG"))
        m_transcript.open(*log);
    // The host's start-up error, when it shows it in a message box, goes to
    // the transcript and the box is closed, so a test reads it unattended.
    m_message_box_hook = ::SetWindowsHookExW(WH_CBT, &Runtime::watch_message_boxes, nullptr, m_thread);
    read_step_file();
}

// HCBT_ACTIVATE comes before a window is activated. A window of dialog class "#32770" with control
// 0xFFFF is taken for a message box. Its text is logged as start_failure, and a posted IDOK
// dismisses it.
LRESULT CALLBACK Runtime::watch_message_boxes(int code, WPARAM wparam, LPARAM lparam)
{
    Runtime* self = g_runtime;
    if (code == HCBT_ACTIVATE && self) {
        HWND window = reinterpret_cast<HWND>(wparam);
        wchar_t class_name[16] = {};
        ::GetClassNameW(window, class_name, 16);
        // A message box is a dialog whose text is control 0xFFFF.
        HWND text = ::GetDlgItem(window, 0xFFFF);
        if (std::wstring_view(class_name) == L"#32770" && text) {
            int length = ::GetWindowTextLengthW(text);
            // One extra slot leaves room for the terminator that GetWindowTextW writes. The resize
            // then keeps only the characters it copied.
            std::wstring content(static_cast<size_t>(length) + 1, L'\0');
            content.resize(static_cast<size_t>(::GetWindowTextW(text, content.data(), length + 1)));
            self->event(Line { { "event", "start_failure" }, { "text", utf8(content) } });
            ::PostMessageW(window, WM_COMMAND, IDOK, 0);
        }
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

// Each malformed part sets m_setup_error and returns early, leaving m_ready false. The error codes
// tell apart an unset variable, an unreadable file and a bad format.
void Runtime::read_step_file()
{
    auto path = environment(L"HOLLOWMERE_WEBVIEW2_STANDIN");
    if (!path || path->empty()) {
        // No step file: no runtime, and the host is told so plainly.
        m_setup_error = HRESULT_FROM_WIN32(ERROR_ENVVAR_NOT_FOUND);
        event(Line { { "event", "standin_error" },
            { "message", "HOLLOWMERE_WEBVIEW2_STANDIN is not set: no step file" } });
        return;
    }
    auto content = read_all(*path);
    if (!content) {
        m_setup_error = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        event(Line { { "event", "standin_error" }, { "message", "the step file cannot be read: " + utf8(*path) } });
        return;
    }
    nlohmann::json file = nlohmann::json::parse(*content, nullptr, false);
    if (file.is_discarded() || !file.is_object() || !file.contains("steps") || !file["steps"].is_array()) {
        m_setup_error = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
        event(Line { { "event", "standin_error" }, { "message", "the step file is not {\"steps\": [...]}" } });
        return;
    }
    m_steps = file["steps"];
    if (file.contains("faults") && file["faults"].is_object()) {
        for (const auto& [name, fault] : file["faults"].items()) {
            // A fault needs an "hresult" that parses and counts as a failure. A success code such
            // as 0 is refused, because it could never inject anything.
            auto result = fault.is_object() && fault.contains("hresult") ? parse_hresult(fault["hresult"]) : std::nullopt;
            if (!result || SUCCEEDED(*result)) {
                m_setup_error = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
                event(Line { { "event", "standin_error" }, { "message", "fault " + name + " needs a failing hresult" } });
                return;
            }
            // If "times" is absent the count is -1, which take_fault treats as unlimited.
            // "in":"completion" asks for the failure to come through the completion handler and
            // not as the return value.
            int times = fault.contains("times") && fault["times"].is_number_integer() ? fault["times"].get<int>() : -1;
            bool later = fault.value("in", std::string("return")) == "completion";
            m_faults[name] = Fault { *result, times, later };
        }
    }
    if (file.contains("interfaces") && file["interfaces"].is_object()) {
        for (const auto& [name, offered] : file["interfaces"].items()) {
            if (!offered.is_boolean()) {
                m_setup_error = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
                event(Line { { "event", "standin_error" }, { "message", "interface " + name + " needs true or false" } });
                return;
            }
            m_interfaces[name] = offered.get<bool>();
        }
    }
    // Only an unsigned integer is taken. Anything else leaves the default delay in place.
    if (file.contains("controller_delay_ms") && file["controller_delay_ms"].is_number_unsigned())
        m_controller_delay_ms = file["controller_delay_ms"].get<UINT>();
    m_ready = true;
}

bool Runtime::withholds(const std::string& interface_name) const
{
    auto it = m_interfaces.find(interface_name);
    return it != m_interfaces.end() && !it->second;
}

// A count of 0 means the fault is used up. A positive count is spent one per call, so with times 2
// the first two calls fail and the third succeeds. A negative count never runs out.
std::optional<HRESULT> Runtime::take_fault(const std::string& name, Completion completion, bool& later)
{
    auto it = m_faults.find(name);
    if (it == m_faults.end() || it->second.remaining == 0)
        return std::nullopt;
    if (it->second.remaining > 0)
        --it->second.remaining;
    // The failure is deferred only when the fault asked for completion and this call has a handler
    // to complete. Otherwise it comes back as the return value.
    later = it->second.in_completion && completion == Completion::Handler;
    return it->second.result;
}

CallOutcome Runtime::call(Line line, Completion completion, HRESULT state)
{
    std::string name = line["call"].get<std::string>();
    bool own_thread = ::GetCurrentThreadId() == m_thread;
    CallOutcome outcome;
    bool injected = false;
    // A call from another thread gets RPC_E_WRONG_THREAD. An object already in a failed state
    // passes that state on. In both cases no fault is spent.
    if (!own_thread) {
        outcome.now = RPC_E_WRONG_THREAD;
    } else if (FAILED(state)) {
        outcome.now = state;
    } else {
        bool later = false;
        if (auto fault = take_fault(name, completion, later)) {
            (later ? outcome.later : outcome.now) = *fault;
            injected = true;
        }
    }
    // The transcript shows the immediate failure if there is one, and otherwise the deferred one.
    HRESULT shown = FAILED(outcome.now) ? outcome.now : outcome.later;
    std::optional<std::uint64_t> settled;
    if (name == "ExecuteScript" && line.contains("script"))
        settled = settled_call(line["script"].get<std::string>());
    if (FAILED(shown))
        line["hresult"] = hresult_text(shown);
    // A failure the step file asked for, told apart from the runtime's own.
    if (injected)
        line["injected"] = true;
    m_transcript.write(line);
    // Calls from other threads are logged, but they get no sequence number, so they can never
    // satisfy a wait.
    if (!own_thread)
        return outcome;

    std::uint64_t sequence = ++m_sequence;
    m_calls.push_back({ sequence, name, settled });
    // Only calls made after the wait's starting point count. A match ends the wait at once.
    if (m_wait && sequence > m_wait->after_sequence && wait_matches(name, settled))
        finish_wait(sequence);
    return outcome;
}

void Runtime::event(Line line) { m_transcript.write(line); }

// Each task gets its own posted message, so the queue and the messages stay one for one.
void Runtime::post(std::function<void()> task)
{
    m_tasks.push_back(std::move(task));
    ::PostMessageW(m_hwnd, run_task, 0, 0);
}

// Timer ids come from a counter, so each pending task has its own id on the queue window.
void Runtime::after(UINT ms, std::function<void()> task)
{
    UINT_PTR id = ++m_last_timer;
    m_timers[id] = std::move(task);
    ::SetTimer(m_hwnd, id, ms, nullptr);
}

LRESULT CALLBACK Runtime::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Runtime* self = g_runtime;
    // A run_task message that arrives with an empty queue falls through to DefWindowProc.
    if (self && message == run_task && !self->m_tasks.empty()) {
        // One task a message, so the host's own messages interleave as they
        // would with a real browser process.
        auto task = std::move(self->m_tasks.front());
        self->m_tasks.pop_front();
        task();
        return 0;
    }
    if (self && message == WM_TIMER) {
        ::KillTimer(hwnd, wparam);
        auto it = self->m_timers.find(wparam);
        if (it != self->m_timers.end()) {
            auto task = std::move(it->second);
            self->m_timers.erase(it);
            task();
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Later controllers only replace the current view and host window. The steps start once, with the
// first controller.
void Runtime::controller_created(WebView* view)
{
    m_view = view;
    m_host_window = view ? view->host_window() : nullptr;
    if (m_steps_started)
        return;
    m_steps_started = true;
    // Calls made before this point are not counted toward the first step's wait.
    m_previous_step_began = m_sequence;
    post([this] { run_next_step(); });
}

void Runtime::view_gone(WebView* view)
{
    if (m_view == view)
        m_view = nullptr;
}

void Runtime::host_navigated(const std::string& uri)
{
    if (!m_origin.empty())
        return;
    size_t scheme = uri.find("://");
    if (scheme == std::string::npos)
        return;
    size_t path = uri.find_first_of("/?#", scheme + 3);
    m_origin = uri.substr(0, path);
}

std::string Runtime::expand(const std::string& text) const
{
    std::string out = text;
    constexpr std::string_view token = "{origin}";
    for (size_t at = out.find(token); at != std::string::npos; at = out.find(token, at + m_origin.size()))
        out.replace(at, token.size(), m_origin);
    return out;
}

void Runtime::step_done()
{
    // Posting, not calling, means the next step starts from a fresh message and not inside the
    // current step's call chain.
    post([this] { run_next_step(); });
}

void Runtime::run_next_step()
{
    // Past the last step nothing more is run, and the script simply stops.
    if (m_next_step >= m_steps.size())
        return;
    size_t index = m_next_step++;
    run_step(index, m_steps[index]);
}

void Runtime::run_step(size_t index, const nlohmann::json& step)
{
    // Calls made since the previous step began, and not taken by a wait
    // before, are the ones this step may wait for.
    std::uint64_t counted_after = std::max(m_previous_step_began, m_consumed);
    m_previous_step_began = m_sequence;
    // A bad step is logged and skipped, so one mistake does not stall the rest of the script.
    auto fail = [&](const std::string& message) {
        event(Line { { "event", "step_error" }, { "step", index }, { "message", message } });
        step_done();
    };
    if (!step.is_object())
        return fail("a step is an object");

    // The wait, sleep, close and fail steps need no view. post_json checks the view itself, and
    // every later kind needs one. Only the first key that matches acts.
    if (step.contains("wait")) {
        begin_wait(index, step, counted_after);
        return;
    }
    if (step.contains("sleep_ms")) {
        after(step.value("sleep_ms", 0u), [this] { step_done(); });
        return;
    }
    if (step.contains("close")) {
        if (m_host_window)
            ::PostMessageW(m_host_window, WM_CLOSE, 0, 0);
        step_done();
        return;
    }

    ComPtr<WebView> view(m_view);
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!step[key].is_string())
            return std::nullopt;
        return expand(step[key].get<std::string>());
    };
    if (step.contains("fail")) {
        auto kind = step["fail"].is_string() ? failure_kind(step["fail"].get<std::string>()) : std::nullopt;
        if (!kind)
            return fail("unknown failure kind");
        // "times" is at least 1 and defaults to 1. every_ms defaults to 0, which schedules each
        // repeat with a zero-interval timer.
        int times = step.contains("times") && step["times"].is_number_integer() ? step["times"].get<int>() : 1;
        UINT every = step.contains("every_ms") && step["every_ms"].is_number_unsigned() ? step["every_ms"].get<UINT>() : 0;
        report_failure(index, step["fail"], *kind, std::max(times, 1), every);
        return;
    }
    if (step.contains("post_json")) {
        if (!view)
            return fail("no webview to act on");
        view->page_posts_json(step["post_json"].dump(), step.contains("source") ? text("source") : std::nullopt);
        step_done();
        return;
    }
    if (!view)
        return fail("no webview to act on");
    if (step.contains("request")) {
        auto uri = text("request");
        if (!uri)
            return fail("request needs a URI");
        view->page_requests(*uri);
    } else if (step.contains("navigate")) {
        auto uri = text("navigate");
        if (!uri)
            return fail("navigate needs a URI");
        view->page_navigates(*uri);
    } else if (step.contains("new_window")) {
        auto uri = text("new_window");
        if (!uri)
            return fail("new_window needs a URI");
        view->page_opens_window(*uri);
    } else if (step.contains("post")) {
        if (!step["post"].is_string())
            return fail("post needs a text");
        view->page_posts(step["post"].get<std::string>(), step.contains("source") ? text("source") : std::nullopt);
    } else {
        return fail("unknown step");
    }
    step_done();
}

// The runtime repeats some reports (a renderer that hangs is reported again
// and again): the step ends after the last one.
void Runtime::report_failure(size_t index, const nlohmann::json& name, COREWEBVIEW2_PROCESS_FAILED_KIND kind, int left,
    UINT every_ms)
{
    // For example, with left 3 the failure is reported three times, every_ms apart, and the step
    // ends after the third. A view that is gone by then gets no event, but the transcript line is
    // still written.
    event(Line { { "event", "process_failed" }, { "kind", name } });
    if (ComPtr<WebView> view(m_view); view)
        view->process_fails(kind);
    if (--left <= 0) {
        step_done();
        return;
    }
    after(every_ms, [this, index, name, kind, left, every_ms] { report_failure(index, name, kind, left, every_ms); });
}

void Runtime::begin_wait(size_t index, const nlohmann::json& step, std::uint64_t counted_after)
{
    const nlohmann::json& what = step["wait"];
    Wait wait { index, {}, std::nullopt, counted_after, ++m_wait_generation };
    // "call" may be one name or an array of names. Non-string entries in the array are ignored.
    // "settle" waits for the ExecuteScript call that settles that id.
    if (what.is_object() && what.contains("call")) {
        const auto& names = what["call"];
        if (names.is_string())
            wait.names.push_back(names.get<std::string>());
        for (const auto& name : names.is_array() ? names : nlohmann::json::array())
            if (name.is_string())
                wait.names.push_back(name.get<std::string>());
    } else if (what.is_object() && what.contains("settle") && what["settle"].is_number_unsigned()) {
        wait.settle = what["settle"].get<std::uint64_t>();
    } else {
        event(Line { { "event", "step_error" }, { "step", index }, { "message", "wait needs a call or a settle" } });
        step_done();
        return;
    }
    m_wait = wait;
    // A call that already happened after the starting point ends the wait at once, without arming
    // the timeout.
    for (const auto& call : m_calls) {
        if (call.sequence > counted_after && wait_matches(call.name, call.settled)) {
            finish_wait(call.sequence);
            return;
        }
    }
    std::uint64_t limit = step.contains("timeout_ms") && step["timeout_ms"].is_number_unsigned()
        ? step["timeout_ms"].get<std::uint64_t>()
        : default_wait_ms;
    // Each wait gets a new generation. A timeout left over from a wait that already ended finds a
    // different generation, or no wait, and does nothing.
    std::uint64_t generation = wait.generation;
    after(static_cast<UINT>(limit), [this, index, generation] {
        if (!m_wait || m_wait->generation != generation)
            return;
        m_wait.reset();
        event(Line { { "event", "timeout" }, { "step", index } });
        step_done();
    });
}

bool Runtime::wait_matches(const std::string& name, std::optional<std::uint64_t> settled) const
{
    if (!m_wait)
        return false;
    // A settle wait matches only ExecuteScript with the same id. A name wait matches any listed
    // call name.
    if (m_wait->settle)
        return name == "ExecuteScript" && settled == m_wait->settle;
    return std::find(m_wait->names.begin(), m_wait->names.end(), name) != m_wait->names.end();
}

void Runtime::finish_wait(std::uint64_t matched)
{
    m_wait.reset();
    // Recording the matched sequence stops the same call from also satisfying a later wait.
    m_consumed = std::max(m_consumed, matched);
    step_done();
}

}
