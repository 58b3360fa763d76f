// The WebView2 transport of the shell, on Windows.
#include "shell/webview2/windows_10.hpp"

#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <deque>
#include <optional>
#include <utility>

#include "platform/system_error_text.hpp"
#include "platform/win32/win32_util.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/clipboard.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/folder_dialog.hpp"
#include "shell/webview2/main_window.hpp"
#include "shell/webview2/previous_copy.hpp"
#include "shell/webview2/start_advice.hpp"
#include "shell/webview2/wake_window.hpp"
#include "shell/webview2/webview2_loader.hpp"

namespace hm::shell {

namespace {

using namespace webview2;
using platform::win32::narrow;
using platform::win32::widen;

// Only a build made to debug the page keeps the browser's own tools
// (HOLLOWMERE_WEBVIEW_DEVTOOLS, which the dev preset sets).
#ifdef HOLLOWMERE_WEBVIEW_DEVTOOLS
constexpr BOOL developer_tools = TRUE;
#else
constexpr BOOL developer_tools = FALSE;
#endif

// The runtime starts in well under a second; this only keeps a runtime that
// never answers from leaving an invisible process behind.
constexpr DWORD start_limit_ms = 60000;

// How long a start that failed in a way worth trying again is tried, and the
// pauses between the tries.
constexpr ULONGLONG start_retry_ms = 6000;
constexpr DWORD first_retry_pause_ms = 250;
constexpr DWORD last_retry_pause_ms = 1000;

// The page's origin: its host ends in ".invalid", a name reserved never to
// be a real site, so nothing outside the app can ever answer for it.
std::string page_origin()
{
    return "https://" + std::string(page_host) + "." + std::string(page_scheme) + ".invalid/";
}

// How long a self-update's new copy waits for the old one, which ends a
// moment after it answered the page, before it tries once more.
constexpr DWORD previous_copy_limit_ms = 5000;

// A string the callee allocated, as UTF-8; freed here.
std::string take_string(LPWSTR text)
{
    std::unique_ptr<wchar_t, CoTaskMemDeleter> owned(text);
    return owned ? narrow(owned.get()) : std::string();
}

template <typename Interface>
ComPtr<Interface> query(IUnknown* object, REFIID iid)
{
    ComPtr<Interface> result;
    if (object)
        object->QueryInterface(iid, reinterpret_cast<void**>(result.GetAddressOf()));
    return result;
}

std::expected<std::wstring, std::string> user_data_folder(const std::string& app_id)
{
    PWSTR raw = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
    std::unique_ptr<wchar_t, CoTaskMemDeleter> local(raw);
    if (FAILED(result) || !local)
        return std::unexpected("the local application-data folder is unknown: " + hresult_text(result));
    return std::wstring(local.get()) + L"\\" + widen(app_id);
}

// Runs the event loop until `done` is set; false when the time limit passed
// first or the loop was asked to end (the request is kept for the outer loop).
bool pump_until(const bool& done, DWORD limit_ms)
{
    ULONGLONG deadline = ::GetTickCount64() + limit_ms;
    MSG message;
    while (!done) {
        while (!done && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return false;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done)
            break;
        ULONGLONG now = ::GetTickCount64();
        if (now >= deadline)
            return false;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
            MWMO_INPUTAVAILABLE);
    }
    return true;
}

// Runs the event loop until the object is signalled or the time passed;
// false when the loop was asked to end meanwhile.
bool pump_until_signalled(HANDLE object, DWORD limit_ms)
{
    ULONGLONG deadline = ::GetTickCount64() + limit_ms;
    MSG message;
    for (;;) {
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return false;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ULONGLONG now = ::GetTickCount64();
        if (now >= deadline)
            return true;
        DWORD woke = ::MsgWaitForMultipleObjectsEx(1, &object, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
            MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED)
            return true;
    }
}

// The colour as the runtime's WEBVIEW2_DEFAULT_BACKGROUND_COLOR reads it:
// AARRGGBB in hexadecimal.
std::wstring argb_hex(Rgb colour)
{
    constexpr wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text = L"FF";
    for (std::uint8_t part : { colour.red, colour.green, colour.blue }) {
        text += digits[part >> 4];
        text += digits[part & 0x0F];
    }
    return text;
}

// Keeps the event loop going for a while; false when the loop was asked to
// end meanwhile.
bool pause_pumping(DWORD ms)
{
    const bool never = false;
    pump_until(never, ms);
    MSG message;
    return !::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE);
}

struct PendingPick {
    std::string title;
    std::function<void(std::optional<std::filesystem::path>)> done;
};

class WebView2Backend final : public Backend {
public:
    static std::expected<std::unique_ptr<Backend>, std::string> make()
    {
        std::unique_ptr<WebView2Backend> backend(new WebView2Backend());
        if (FAILED(backend->m_apartment.result()))
            return std::unexpected("COM could not be started: " + hresult_text(backend->m_apartment.result()));
        auto wake = WakeWindow::create();
        if (!wake)
            return std::unexpected(wake.error());
        backend->m_wake = std::move(*wake);
        return std::unique_ptr<Backend>(std::move(backend));
    }

    ~WebView2Backend() override { close_window(); }

    std::vector<std::string> channel_sources() const override
    {
        // Web messages are not requests: the channel needs no source.
        return {};
    }

    std::string post_message_js() const override
    {
        return "(function () { const webview = window.chrome.webview;"
               " return webview.postMessage.bind(webview); })()";
    }

    MainThreadQueue::Wake waker() override { return m_wake->waker(); }

    std::expected<void, std::string> open(const ShellConfig& config, const std::string& csp,
        const std::string& bootstrap, BackendHost& host) override
    {
        m_page = config.page;
        m_csp = widen(csp);
        m_host = &host;

        auto window = MainWindow::create(config.window, window_events());
        if (!window)
            return std::unexpected(window.error());
        m_window = std::move(*window);

        auto loader = WebView2Loader::load();
        if (!loader)
            return std::unexpected(loader.error());
        m_loader.emplace(std::move(*loader));
        auto folder = user_data_folder(config.app_id);
        if (!folder)
            return std::unexpected(folder.error());
        m_user_data_folder = std::move(*folder);
        m_background = config.window.background;
        m_bootstrap = bootstrap;
        if (auto made = make_webview(); !made)
            return made;

        // Shown only now, so a runtime that cannot start leaves no window.
        fit_webview();
        m_window->show();
        return show_page();
    }

    int run_loop() override
    {
        if (m_quit_requested)
            return m_exit_code;
        m_loop_running = true;
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        m_loop_running = false;
        return m_exit_code;
    }

    void quit(int code) override
    {
        m_exit_code = code;
        m_quit_requested = true;
        if (m_loop_running)
            ::PostQuitMessage(code);
    }

    void close_window() override
    {
        close_webview();
        // Destroying the window runs its `destroyed` event, which must not
        // find it half gone: take it out of the member first.
        std::unique_ptr<MainWindow> window = std::move(m_window);
        window.reset();
        // Requests the loop never reached answer "cancelled".
        std::deque<PendingPick> picks;
        picks.swap(m_picks);
        for (auto& pick : picks)
            pick.done(std::nullopt);
    }

    void evaluate(const std::string& script) override
    {
        if (!m_view)
            return;
        std::wstring text = widen(script);
        auto ignore = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
        m_view->ExecuteScript(text.c_str(), ignore.Get());
    }

    void pick_folder(const std::string& title,
        std::function<void(std::optional<std::filesystem::path>)> done) override
    {
        if (!m_window || !m_window->handle()) {
            done(std::nullopt);
            return;
        }
        // The dialog runs its own modal loop; started from here it would run
        // inside the caller's queue drain. The window's loop starts it instead.
        m_picks.push_back({ title, std::move(done) });
        m_window->defer();
    }

    std::expected<void, SystemError> set_clipboard_text(const std::string& text) override
    {
        if (!m_window || !m_window->handle())
            return std::unexpected(SystemError::custom("the window is closed"));
        return put_text_on_clipboard(m_window->handle(), text);
    }

private:
    WebView2Backend() = default;

    MainWindowEvents window_events()
    {
        return MainWindowEvents {
            .resized = [this] { fit_webview(); },
            .moved =
                [this] {
                    if (m_controller)
                        m_controller->NotifyParentWindowPositionChanged();
                },
            .focused =
                [this] {
                    if (m_controller)
                        m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                },
            .destroyed =
                [this] {
                    close_webview();
                    if (m_loop_running)
                        ::PostQuitMessage(m_exit_code);
                },
            .deferred =
                [this] {
                    if (std::exchange(m_recreate_pending, false))
                        recreate_webview();
                    show_folder_dialogs();
                },
        };
    }

    // The new copy of a self-update starts while the old one's browser may
    // still hold the data folder. As the SDK advises, a failed controller is
    // tried again from a new environment, and so is an environment whose
    // runtime could not start (E_FAIL), for a few seconds. ERROR_INVALID_STATE
    // (options that differ from those of a browser still running on the
    // folder) lasts as long as the old copy: that one is waited for, then the
    // start is tried once more. Failures that waiting cannot mend (no
    // runtime, a data folder that cannot be made) end the start at once.
    std::expected<void, std::string> start_webview(const std::wstring& folder)
    {
        ULONGLONG deadline = ::GetTickCount64() + start_retry_ms;
        DWORD pause = first_retry_pause_ms;
        bool waited_for_previous_copy = false;
        for (;;) {
            auto started = try_start_webview(folder);
            if (started)
                return {};
            // Closed meanwhile (the runtime then aborts the controller).
            if (!m_window || !m_window->handle())
                return std::unexpected(std::string("the window was closed before the webview was ready"));
            if (started.error().result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && !waited_for_previous_copy) {
                waited_for_previous_copy = true;
                if (auto previous = previous_copy(); previous.valid()
                    && !pump_until_signalled(previous.get(), previous_copy_limit_ms))
                    return std::unexpected(started.error().text);
                continue;
            }
            if (!started.error().worth_retrying || ::GetTickCount64() + pause > deadline || !pause_pumping(pause))
                return std::unexpected(started.error().text);
            pause = std::min<DWORD>(pause * 2, last_retry_pause_ms);
        }
    }

    struct StartFailure {
        std::string text;
        bool worth_retrying = false;
        HRESULT result = E_FAIL;
    };

    std::expected<void, StartFailure> try_start_webview(const std::wstring& folder)
    {
        struct Started {
            bool done = false;
            HRESULT result = E_FAIL;
            ComPtr<ICoreWebView2Environment> environment;
            ComPtr<ICoreWebView2Controller> controller;
        };
        m_environment.Reset();
        const std::filesystem::path data_folder(folder);
        // Shared with the handlers, which may still be called after a time-out.
        auto started = std::make_shared<Started>();
        auto environment_done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [started](HRESULT result, ICoreWebView2Environment* environment) {
                started->result = result;
                started->environment = environment;
                started->done = true;
                return S_OK;
            });
        // A webview made before the API's colour is set (also one made
        // again after its browser process exited) starts in the page's
        // colour rather than flashing white; the runtime reads this when
        // the environment is made.
        ::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", argb_hex(m_background).c_str());
        HRESULT result = m_loader->create_environment(folder, environment_done.Get());
        if (SUCCEEDED(result) && !pump_until(started->done, start_limit_ms))
            return std::unexpected(StartFailure { "the WebView2 Runtime did not start" });
        if (SUCCEEDED(result))
            result = (FAILED(started->result) || started->environment) ? started->result : E_FAIL;
        if (FAILED(result))
            return std::unexpected(StartFailure {
                start_failure_text("the WebView2 Runtime could not be started", result, data_folder),
                result == E_FAIL, result });
        m_environment = started->environment;

        started->done = false;
        auto controller_done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [started](HRESULT result, ICoreWebView2Controller* controller) {
                started->result = result;
                started->controller = controller;
                started->done = true;
                return S_OK;
            });
        result = m_environment->CreateCoreWebView2Controller(m_window->handle(), controller_done.Get());
        if (SUCCEEDED(result) && !pump_until(started->done, start_limit_ms))
            return std::unexpected(StartFailure { "the webview did not start" });
        if (SUCCEEDED(result))
            result = (FAILED(started->result) || started->controller) ? started->result : E_FAIL;
        if (FAILED(result))
            return std::unexpected(StartFailure {
                start_failure_text("the webview could not be created", result, data_folder),
                result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && result != E_ABORT, result });
        m_controller = started->controller;
        if (FAILED(m_controller->get_CoreWebView2(&m_view)) || !m_view)
            return std::unexpected(StartFailure { "the webview could not be created" });
        return {};
    }

    // The page never runs with one of the browser's extras on that the build
    // turned off: a safety setting that cannot be applied ends the start.
    std::expected<void, std::string> apply_settings(Rgb background)
    {
        // The page's own colour shows until the page paints, never white.
        if (auto controller2 = query<ICoreWebView2Controller2>(m_controller.Get(), IID_ICoreWebView2Controller2))
            controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR { 255, background.red, background.green,
                background.blue });

        ComPtr<ICoreWebView2Settings> settings;
        HRESULT result = m_view->get_Settings(&settings);
        if (FAILED(result) || !settings)
            return std::unexpected("the webview's settings could not be read: " + hresult_text(result));
        auto settings3 = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3);
        // Runtimes before 1.0.864 have no browser-keys setting: too old for
        // a window that keeps the browser's keys away from the page.
        if (!settings3)
            return std::unexpected(
                runtime_too_old_text("the webview's browser keys setting could not be applied", "ICoreWebView2Settings3"));
        const struct {
            const char* name;
            HRESULT result;
        } safety[] = {
            { "developer tools", settings->put_AreDevToolsEnabled(developer_tools) },
            { "context menu", settings->put_AreDefaultContextMenusEnabled(developer_tools) },
            { "script dialogs", settings->put_AreDefaultScriptDialogsEnabled(developer_tools) },
            { "host objects", settings->put_AreHostObjectsAllowed(FALSE) },
            // Reload, find, print, zoom and the rest of the browser's keys.
            { "browser keys", settings3->put_AreBrowserAcceleratorKeysEnabled(developer_tools) },
        };
        for (const auto& setting : safety) {
            if (FAILED(setting.result))
                return std::unexpected("the webview's " + std::string(setting.name)
                    + " setting could not be applied: " + hresult_text(setting.result));
        }
        // Looks only: the page works the same with these left as they are.
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        if (auto settings5 = query<ICoreWebView2Settings5>(settings.Get(), IID_ICoreWebView2Settings5))
            settings5->put_IsPinchZoomEnabled(FALSE);
        return {};
    }

    std::expected<void, std::string> add_handlers()
    {
        EventRegistrationToken token;
        auto serve_page = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                serve(args);
                return S_OK;
            });
        std::wstring filter = widen(page_origin()) + L"*";
        HRESULT result = m_view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        if (SUCCEEDED(result))
            result = m_view->add_WebResourceRequested(serve_page.Get(), &token);
        if (FAILED(result))
            return std::unexpected("the page could not be served: " + hresult_text(result));

        // The bridge is injected into whatever the window shows, so the window
        // never leaves the app's own pages: links to the outside go through
        // the open_link command, and no page opens a second window.
        auto stay_home = make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                if (FAILED(args->get_Uri(&uri)) || !take_string(uri).starts_with(page_origin()))
                    args->put_Cancel(TRUE);
                return S_OK;
            });
        auto no_new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                args->put_Handled(TRUE);
                return S_OK;
            });
        auto page_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                receive(args);
                return S_OK;
            });
        // Recovery only: a window whose runtime cannot report its
        // processes' failures still works.
        auto process_failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind;
                if (SUCCEEDED(args->get_ProcessFailedKind(&kind)))
                    on_process_failed(kind);
                return S_OK;
            });
        m_view->add_ProcessFailed(process_failed.Get(), &token);
        // Without one of them the window would not be held to the app's
        // own pages, or the bridge would not work: the start fails instead.
        const struct {
            const char* name;
            HRESULT result;
        } handlers[] = {
            { "navigation", m_view->add_NavigationStarting(stay_home.Get(), &token) },
            { "frame navigation", m_view->add_FrameNavigationStarting(stay_home.Get(), &token) },
            { "new window", m_view->add_NewWindowRequested(no_new_window.Get(), &token) },
            { "web message", m_view->add_WebMessageReceived(page_message.Get(), &token) },
        };
        for (const auto& handler : handlers) {
            if (FAILED(handler.result))
                return std::unexpected("the webview's " + std::string(handler.name)
                    + " handler could not be registered: " + hresult_text(handler.result));
        }
        return {};
    }

    std::expected<void, std::string> add_bootstrap(const std::string& bootstrap)
    {
        struct Added {
            bool done = false;
            HRESULT result = E_FAIL;
        };
        auto added = std::make_shared<Added>();
        auto added_done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [added](HRESULT result, LPCWSTR) {
                added->result = result;
                added->done = true;
                return S_OK;
            });
        std::wstring script = widen(bootstrap);
        HRESULT result = m_view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added_done.Get());
        if (SUCCEEDED(result) && !pump_until(added->done, start_limit_ms))
            return std::unexpected(std::string("the command channel could not be set up"));
        if (SUCCEEDED(result))
            result = added->result;
        if (FAILED(result))
            return std::unexpected("the command channel could not be set up: " + hresult_text(result));
        return {};
    }

    void serve(ICoreWebView2WebResourceRequestedEventArgs* args)
    {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        LPWSTR raw_uri = nullptr;
        if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&raw_uri)))
            return;
        std::string uri = take_string(raw_uri);
        const std::string origin = page_origin();
        std::optional<ServedFile> file;
        if (uri.starts_with(origin))
            file = m_page.serve(std::string_view(uri).substr(origin.size()));

        ComPtr<ICoreWebView2WebResourceResponse> response;
        if (file) {
            ComPtr<IStream> content;
            content.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                static_cast<UINT>(file->bytes.size())));
            std::wstring headers = L"Content-Type: " + widen(file->mime_type)
                + L"\r\nContent-Security-Policy: " + m_csp;
            m_environment->CreateWebResourceResponse(content.Get(), 200, L"OK", headers.c_str(), &response);
        } else {
            m_environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
        }
        if (response)
            args->put_Response(response.Get());
    }

    void receive(ICoreWebView2WebMessageReceivedEventArgs* args)
    {
        LPWSTR source = nullptr;
        if (FAILED(args->get_Source(&source)) || !take_string(source).starts_with(page_origin()))
            return;
        LPWSTR message = nullptr;
        // Only strings are calls; anything else is not ours.
        if (FAILED(args->TryGetWebMessageAsString(&message)))
            return;
        std::string text = take_string(message);
        if (m_host)
            m_host->on_page_message(text);
    }

    void fit_webview()
    {
        if (!m_controller || !m_window)
            return;
        // Hidden while minimized, so the page stops painting, and for good
        // once the page kept failing.
        bool minimized = m_window->minimized();
        m_controller->put_IsVisible(minimized || m_gave_up ? FALSE : TRUE);
        if (!minimized)
            m_controller->put_Bounds(m_window->client_rect());
    }

    void show_folder_dialogs()
    {
        // One dialog at a time: a request made while one is open waits for it.
        if (m_dialog_open)
            return;
        while (!m_picks.empty() && m_window && m_window->handle()) {
            PendingPick pick = std::move(m_picks.front());
            m_picks.pop_front();
            m_dialog_open = true;
            auto folder = choose_folder(m_window->handle(), pick.title);
            m_dialog_open = false;
            pick.done(std::move(folder));
        }
    }

    // A webview with everything the page needs, before its first document.
    std::expected<void, std::string> make_webview()
    {
        if (auto started = start_webview(m_user_data_folder); !started)
            return started;
        if (auto applied = apply_settings(m_background); !applied)
            return applied;
        if (auto handled = add_handlers(); !handled)
            return handled;
        // The bridge must be in place before the first document starts.
        return add_bootstrap(m_bootstrap);
    }

    std::expected<void, std::string> show_page()
    {
        m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        std::wstring url = widen(page_origin() + "index.html");
        if (HRESULT navigated = m_view->Navigate(url.c_str()); FAILED(navigated))
            return std::unexpected("the page could not be opened: " + hresult_text(navigated));
        return {};
    }

    // What the runtime reports about its processes. Microsoft asks apps to
    // handle at least these three; the rest (GPU, utility) come back by
    // themselves.
    void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    {
        switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            // The runtime shows its error page; the page itself comes back
            // by reloading it.
            m_hang.reset();
            recover(Recovery::Reload);
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // Reported again and again while the renderer hangs; a long
            // script or a busy system can cause one report, so only a hang
            // that goes on is ended. A reload of the same site may be given
            // the same hung renderer: it is ended instead, and its exit,
            // reported like a crash, loads the page in a fresh one.
            if (m_hang.reported(PageRecovery::Clock::now()) && !end_renderers())
                recover(Recovery::Reload);
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // The webview closed with its browser: only a new environment
            // and webview can show the page again.
            m_hang.reset();
            m_view.Reset();
            m_controller.Reset();
            m_environment.Reset();
            recover(Recovery::Recreate);
            break;
        default:
            break;
        }
    }

    // Ends the renderer processes of this window's browser; false when the
    // runtime cannot list them (older than 1.0.1108) or none could be ended.
    bool end_renderers()
    {
        auto environment8 = query<ICoreWebView2Environment8>(m_environment.Get(), IID_ICoreWebView2Environment8);
        ComPtr<ICoreWebView2ProcessInfoCollection> processes;
        if (!environment8 || FAILED(environment8->GetProcessInfos(&processes)) || !processes)
            return false;
        UINT32 count = 0;
        if (FAILED(processes->get_Count(&count)))
            return false;
        bool ended = false;
        for (UINT32 i = 0; i < count; ++i) {
            ComPtr<ICoreWebView2ProcessInfo> process;
            COREWEBVIEW2_PROCESS_KIND kind;
            INT32 id = 0;
            if (FAILED(processes->GetValueAtIndex(i, &process)) || !process || FAILED(process->get_Kind(&kind))
                || kind != COREWEBVIEW2_PROCESS_KIND_RENDERER || FAILED(process->get_ProcessId(&id)) || id <= 0)
                continue;
            platform::win32::UniqueHandle handle(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)));
            ended |= handle.valid() && ::TerminateProcess(handle.get(), 1);
        }
        return ended;
    }

    enum class Recovery { Reload, Recreate };

    void recover(Recovery how)
    {
        if (!m_host || m_gave_up)
            return;
        if (m_host->on_page_lost() == PageRecovery::Action::GiveUp) {
            show_failure();
            return;
        }
        if (how == Recovery::Reload) {
            if (m_view)
                m_view->Reload();
            return;
        }
        // Creating waits for the runtime in a loop of its own, so it runs
        // from the window's loop rather than inside the runtime's event.
        m_recreate_pending = true;
        if (m_window)
            m_window->defer();
    }

    void recreate_webview()
    {
        if (!m_window || !m_window->handle() || m_gave_up)
            return;
        auto made = make_webview();
        if (made) {
            fit_webview();
            made = show_page();
        }
        if (!made)
            show_failure();
    }

    // Gives up on the page for good: the webview is hidden and the window
    // says, in one line of its own, that restarting may help.
    void show_failure()
    {
        m_gave_up = true;
        if (m_controller)
            m_controller->put_IsVisible(FALSE);
        if (m_window)
            m_window->show_message(page_failed_text());
    }

    void close_webview()
    {
        if (m_controller)
            m_controller->Close();
        m_view.Reset();
        m_controller.Reset();
    }

    ComApartment m_apartment;
    std::unique_ptr<WakeWindow> m_wake;
    // Destroyed after the webview objects that its runtime made.
    std::optional<WebView2Loader> m_loader;
    std::unique_ptr<MainWindow> m_window;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_view;
    PageAssets m_page;
    std::wstring m_csp;
    // What a webview made again after its browser process exited is given.
    std::wstring m_user_data_folder;
    Rgb m_background {};
    std::string m_bootstrap;
    HangWatch m_hang;
    bool m_recreate_pending = false;
    bool m_gave_up = false;
    BackendHost* m_host = nullptr;
    std::deque<PendingPick> m_picks;
    bool m_dialog_open = false;
    bool m_loop_running = false;
    bool m_quit_requested = false;
    int m_exit_code = 0;
};

}

std::expected<std::unique_ptr<Backend>, std::string> make_backend()
{
    webview2::enable_per_monitor_dpi();
    return WebView2Backend::make();
}

}
