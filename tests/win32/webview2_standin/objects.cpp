#include "objects.hpp"

#include <bcrypt.h>

#include <cstdio>

#include "events.hpp"
#include "getters.hpp"

namespace standin {

namespace {

constexpr const wchar_t* surface_class = L"HollowmereWebView2StandInSurface";

Runtime& runtime() { return *Runtime::instance(); }

std::string take(LPWSTR text)
{
    std::string out = utf8(text);
    ::CoTaskMemFree(text);
    return out;
}

Line rect_value(const RECT& rect)
{
    return Line { { "left", rect.left }, { "top", rect.top }, { "right", rect.right }, { "bottom", rect.bottom } };
}

// A filter's URI pattern, where "*" stands for any run of characters.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text)
{
    size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

// What the page would be loading at that address, from its ending.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(std::wstring_view uri)
{
    uri = uri.substr(0, uri.find_first_of(L"?#"));
    auto ends = [&](std::wstring_view ending) { return uri.ends_with(ending); };
    if (ends(L"/") || ends(L".html") || ends(L".htm"))
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    if (ends(L".js") || ends(L".mjs"))
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
    if (ends(L".css"))
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
    if (ends(L".woff2") || ends(L".woff") || ends(L".ttf"))
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
    if (ends(L".png") || ends(L".webp") || ends(L".svg") || ends(L".jpg") || ends(L".ico"))
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

struct Digest {
    std::uint64_t size = 0;
    std::string sha256;
};

// Reads the stream to its end from where it stands, as a page would.
Digest digest(IStream* stream)
{
    Digest out;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return out;
    ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    if (stream) {
        unsigned char buffer[65536];
        for (;;) {
            ULONG got = 0;
            HRESULT result = stream->Read(buffer, sizeof(buffer), &got);
            if (got > 0) {
                ::BCryptHashData(hash, buffer, got, 0);
                out.size += got;
            }
            if (FAILED(result) || got == 0)
                break;
        }
    }
    unsigned char value[32];
    ::BCryptFinishHash(hash, value, sizeof(value), 0);
    ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    char hex[3];
    for (unsigned char byte : value) {
        std::snprintf(hex, sizeof(hex), "%02x", byte);
        out.sha256 += hex;
    }
    return out;
}

Line describe_response(const std::string& uri, ICoreWebView2WebResourceResponse* response)
{
    Line event { { "event", "response" }, { "uri", uri } };
    int status = 0;
    response->get_StatusCode(&status);
    LPWSTR reason = nullptr;
    response->get_ReasonPhrase(&reason);
    event["status"] = status;
    event["reason"] = take(reason);
    Line headers = Line::object();
    ComPtr<ICoreWebView2HttpResponseHeaders> list;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
    if (SUCCEEDED(response->get_Headers(&list)) && list && SUCCEEDED(list->GetIterator(&iterator)) && iterator) {
        BOOL has = FALSE;
        while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
            LPWSTR name = nullptr;
            LPWSTR value = nullptr;
            if (FAILED(iterator->GetCurrentHeader(&name, &value)))
                break;
            std::string key = take(name);
            std::string text = take(value);
            // A repeated header reads as one, its values joined as HTTP does.
            if (headers.contains(key))
                headers[key] = headers[key].get<std::string>() + ", " + text;
            else
                headers[key] = text;
            BOOL more = FALSE;
            iterator->MoveNext(&more);
        }
    }
    event["headers"] = headers;
    ComPtr<IStream> content;
    response->get_Content(&content);
    Digest body = digest(content.Get());
    event["body_size"] = body.size;
    event["body_sha256"] = body.sha256;
    return event;
}

LRESULT CALLBACK surface_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Gone with the host's window, not by the stand-in's own hand.
    if (message == WM_DESTROY && ::GetWindowLongPtrW(hwnd, GWLP_USERDATA) == 0 && Runtime::instance())
        Runtime::instance()->event(Line { { "event", "host_window_destroyed" } });
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND create_surface(HWND parent)
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&surface_procedure), &module);
    WNDCLASSEXW existing { sizeof(existing) };
    if (!::GetClassInfoExW(module, surface_class, &existing)) {
        WNDCLASSEXW wc { sizeof(wc) };
        wc.lpfnWndProc = &surface_procedure;
        wc.hInstance = module;
        wc.lpszClassName = surface_class;
        ::RegisterClassExW(&wc);
    }
    return ::CreateWindowExW(0, surface_class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
        nullptr, module, nullptr);
}

}

// ---- settings ---------------------------------------------------------------

Settings::Settings(std::shared_ptr<ViewState> state)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
        &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5 })
    , m_state(std::move(state))
    // The defaults the documentation gives.
    , m_values({ { "IsScriptEnabled", true }, { "IsWebMessageEnabled", true },
          { "AreDefaultScriptDialogsEnabled", true }, { "IsStatusBarEnabled", true }, { "AreDevToolsEnabled", true },
          { "AreDefaultContextMenusEnabled", true }, { "AreHostObjectsAllowed", true },
          { "IsZoomControlEnabled", true }, { "IsBuiltInErrorPageEnabled", true },
          { "AreBrowserAcceleratorKeysEnabled", true }, { "IsPasswordAutosaveEnabled", false },
          { "IsGeneralAutofillEnabled", true }, { "IsPinchZoomEnabled", true } })
    , m_user_agent(L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) HollowmereWebView2StandIn")
{
}

bool Settings::enabled(const char* name) const
{
    for (const auto& [key, value] : m_values) {
        if (key == name)
            return value;
    }
    return false;
}

HRESULT Settings::get(const char* name, BOOL* value)
{
    auto outcome = runtime().call(Line { { "call", std::string("get_") + name } }, Completion::None, m_state->failure());
    if (FAILED(outcome.now))
        return outcome.now;
    return give(value, enabled(name));
}

HRESULT Settings::put(const char* name, BOOL value)
{
    auto outcome = runtime().call(Line { { "call", std::string("put_") + name }, { "value", value != FALSE } },
        Completion::None, m_state->failure());
    if (FAILED(outcome.now))
        return outcome.now;
    for (auto& [key, stored] : m_values) {
        if (key == name)
            stored = value != FALSE;
    }
    return S_OK;
}

HRESULT Settings::get_UserAgent(LPWSTR* value)
{
    auto outcome = runtime().call(Line { { "call", "get_UserAgent" } }, Completion::None, m_state->failure());
    if (FAILED(outcome.now))
        return outcome.now;
    return give(value, m_user_agent);
}

HRESULT Settings::put_UserAgent(LPCWSTR value)
{
    auto outcome = runtime().call(Line { { "call", "put_UserAgent" }, { "value", utf8(value) } }, Completion::None,
        m_state->failure());
    if (FAILED(outcome.now))
        return outcome.now;
    if (!value)
        return E_POINTER;
    m_user_agent = value;
    return S_OK;
}

// ---- webview ----------------------------------------------------------------

WebView::WebView(std::shared_ptr<ViewState> state, HWND parent)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2 })
    , m_state(std::move(state))
    , m_parent(parent)
    , m_settings(make<Settings>(m_state))
{
}

WebView::~WebView()
{
    if (Runtime::instance())
        Runtime::instance()->view_gone(this);
}

CallOutcome WebView::enter(Line line, Completion completion)
{
    return runtime().call(std::move(line), completion, m_state->failure());
}

HRESULT WebView::not_offered(const char* name)
{
    auto outcome = enter(Line { { "call", name } });
    return FAILED(outcome.now) ? outcome.now : E_NOTIMPL;
}

HWND WebView::host_window() const { return ::GetAncestor(m_parent, GA_ROOT); }

void WebView::closed()
{
    m_navigation_starting.clear();
    m_frame_navigation_starting.clear();
    m_content_loading.clear();
    m_navigation_completed.clear();
    m_frame_navigation_completed.clear();
    m_new_window_requested.clear();
    m_web_message_received.clear();
    m_web_resource_requested.clear();
    m_process_failed.clear();
    runtime().view_gone(this);
}

void WebView::navigate_now(std::wstring uri, bool user_initiated, const std::function<void(bool)>& reported)
{
    if (FAILED(m_state->failure()))
        return;
    UINT64 id = ++m_last_navigation;
    auto args = make<NavigationStartingArgs>(uri, user_initiated, id);
    m_navigation_starting.invoke(static_cast<ICoreWebView2*>(this), args.Get());
    bool cancelled = args->cancelled();
    if (reported)
        reported(cancelled);
    ComPtr<WebView> self(this);
    if (cancelled) {
        runtime().post([self, id] {
            if (SUCCEEDED(self->m_state->failure()))
                self->m_navigation_completed.invoke(static_cast<ICoreWebView2*>(self.Get()),
                    make<NavigationCompletedArgs>(false, id).Get());
        });
        return;
    }
    runtime().post([self, uri = std::move(uri), id] { self->load_document(uri, id, false); });
}

void WebView::load_document(std::wstring uri, UINT64 id, bool error_page)
{
    if (FAILED(m_state->failure()))
        return;
    // The error page stands in for the page; reloading goes back to it.
    if (!error_page)
        m_document = std::move(uri);
    m_content_loading.invoke(static_cast<ICoreWebView2*>(this), make<ContentLoadingArgs>(error_page, id).Get());
    ComPtr<WebView> self(this);
    runtime().post([self, id, error_page] {
        if (SUCCEEDED(self->m_state->failure()))
            self->m_navigation_completed.invoke(static_cast<ICoreWebView2*>(self.Get()),
                make<NavigationCompletedArgs>(!error_page, id).Get());
    });
}

void WebView::page_requests(const std::string& uri)
{
    std::wstring address = wide(uri);
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = context_of(address);
    bool filtered = false;
    for (const auto& filter : m_filters) {
        if (wildcard_match(filter.pattern, address)
            && (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context))
            filtered = true;
    }
    if (!filtered || m_web_resource_requested.empty()) {
        runtime().event(Line { { "event", "response" }, { "uri", uri }, { "filtered_out", true } });
        return;
    }
    auto args = make<WebResourceRequestedArgs>(address, context);
    ComPtr<WebView> self(this);
    m_web_resource_requested.invoke(static_cast<ICoreWebView2*>(this), args.Get());
    if (!args->response()) {
        runtime().event(Line { { "event", "response" }, { "uri", uri }, { "none", true } });
        return;
    }
    runtime().event(describe_response(uri, args->response()));
}

void WebView::page_navigates(const std::string& uri)
{
    ComPtr<WebView> self(this);
    navigate_now(wide(uri), true, [&](bool cancelled) {
        runtime().event(Line { { "event", "navigation" }, { "uri", uri }, { "cancelled", cancelled } });
    });
}

void WebView::page_opens_window(const std::string& uri)
{
    ComPtr<WebView> self(this);
    auto args = make<NewWindowRequestedArgs>(wide(uri));
    m_new_window_requested.invoke(static_cast<ICoreWebView2*>(this), args.Get());
    runtime().event(Line { { "event", "new_window" }, { "uri", uri }, { "handled", args->handled() } });
}

void WebView::page_posts(const std::string& text, const std::optional<std::string>& source)
{
    // A page cannot post while messages are turned off.
    if (!m_settings->enabled("IsWebMessageEnabled"))
        return;
    ComPtr<WebView> self(this);
    std::wstring from = source ? wide(*source) : m_document;
    std::string json = Line(text).dump(-1, ' ', false, Line::error_handler_t::replace);
    auto args = make<WebMessageReceivedArgs>(from, wide(json), wide(text));
    m_web_message_received.invoke(static_cast<ICoreWebView2*>(this), args.Get());
}

void WebView::process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
{
    ComPtr<WebView> self(this);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        // A new renderer shows the error page, later. Queued before the
        // handlers run, so a reload they ask for comes after it.
        UINT64 id = ++m_last_navigation;
        runtime().post([self, id] { self->load_document(L"", id, true); });
    }
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        m_state->browser->exited = true;
        runtime().view_gone(this);
        if (m_on_browser_exit)
            m_on_browser_exit();
    }
    m_process_failed.invoke(static_cast<ICoreWebView2*>(this), make<ProcessFailedArgs>(kind).Get());
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings)
{
    auto outcome = enter(Line { { "call", "get_Settings" } });
    if (FAILED(outcome.now))
        return outcome.now;
    return give(settings, m_settings);
}

HRESULT WebView::get_Source(LPWSTR* uri)
{
    auto outcome = enter(Line { { "call", "get_Source" } });
    if (FAILED(outcome.now))
        return outcome.now;
    return give(uri, m_document);
}

HRESULT WebView::Navigate(LPCWSTR uri)
{
    auto outcome = enter(Line { { "call", "Navigate" }, { "uri", utf8(uri) } });
    if (FAILED(outcome.now))
        return outcome.now;
    if (!uri)
        return E_POINTER;
    runtime().host_navigated(utf8(uri));
    ComPtr<WebView> self(this);
    runtime().post([self, address = std::wstring(uri)] { self->navigate_now(address, false, nullptr); });
    return S_OK;
}

HRESULT WebView::NavigateToString(LPCWSTR) { return not_offered("NavigateToString"); }

#define STANDIN_EVENT(Name, Handler, list)                                                                              \
    HRESULT WebView::add_##Name(Handler* handler, EventRegistrationToken* token)                                        \
    {                                                                                                                  \
        auto outcome = enter(Line { { "call", "add_" #Name } });                                                       \
        return FAILED(outcome.now) ? outcome.now : list.add(handler, token);                                            \
    }                                                                                                                  \
    HRESULT WebView::remove_##Name(EventRegistrationToken token)                                                       \
    {                                                                                                                  \
        auto outcome = enter(Line { { "call", "remove_" #Name } });                                                    \
        return FAILED(outcome.now) ? outcome.now : list.remove(token);                                                  \
    }
#define STANDIN_NO_EVENT(Name, Handler)                                                                                 \
    HRESULT WebView::add_##Name(Handler*, EventRegistrationToken*) { return not_offered("add_" #Name); }                \
    HRESULT WebView::remove_##Name(EventRegistrationToken) { return not_offered("remove_" #Name); }

STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, m_navigation_starting)
STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, m_content_loading)
STANDIN_NO_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
STANDIN_NO_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, m_navigation_completed)
STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, m_frame_navigation_starting)
STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, m_frame_navigation_completed)
STANDIN_NO_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
STANDIN_NO_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, m_process_failed)
STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, m_web_message_received)
STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, m_new_window_requested)
STANDIN_NO_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
STANDIN_NO_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, m_web_resource_requested)
STANDIN_NO_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
#undef STANDIN_EVENT
#undef STANDIN_NO_EVENT

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
{
    auto outcome = enter(Line { { "call", "AddScriptToExecuteOnDocumentCreated" }, { "script", utf8(script) } },
        Completion::Handler);
    if (FAILED(outcome.now))
        return outcome.now;
    if (!script)
        return E_POINTER;
    if (SUCCEEDED(outcome.later))
        m_scripts.push_back(script);
    std::wstring id = std::to_wstring(m_scripts.size());
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
    if (done) {
        runtime().post([done, later = outcome.later, id] {
            done->Invoke(later, SUCCEEDED(later) ? id.c_str() : nullptr);
        });
    }
    return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) { return not_offered("RemoveScriptToExecuteOnDocumentCreated"); }

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler)
{
    auto outcome = enter(Line { { "call", "ExecuteScript" }, { "script", utf8(script) } }, Completion::Handler);
    if (FAILED(outcome.now))
        return outcome.now;
    if (!script)
        return E_POINTER;
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
    if (done) {
        // The page's scripts answer nothing the host reads: JSON null.
        runtime().post([done, later = outcome.later] { done->Invoke(later, SUCCEEDED(later) ? L"null" : nullptr); });
    }
    return S_OK;
}

HRESULT WebView::CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
    ICoreWebView2CapturePreviewCompletedHandler*)
{
    return not_offered("CapturePreview");
}

HRESULT WebView::Reload()
{
    auto outcome = enter(Line { { "call", "Reload" } });
    if (FAILED(outcome.now))
        return outcome.now;
    ComPtr<WebView> self(this);
    runtime().post([self] { self->navigate_now(self->m_document, false, nullptr); });
    return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR message)
{
    auto outcome = enter(Line { { "call", "PostWebMessageAsJson" }, { "message", utf8(message) } });
    return outcome.now;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR message)
{
    auto outcome = enter(Line { { "call", "PostWebMessageAsString" }, { "message", utf8(message) } });
    return outcome.now;
}

HRESULT WebView::CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
{
    return not_offered("CallDevToolsProtocolMethod");
}
HRESULT WebView::get_BrowserProcessId(UINT32*) { return not_offered("get_BrowserProcessId"); }
HRESULT WebView::get_CanGoBack(BOOL*) { return not_offered("get_CanGoBack"); }
HRESULT WebView::get_CanGoForward(BOOL*) { return not_offered("get_CanGoForward"); }
HRESULT WebView::GoBack() { return not_offered("GoBack"); }
HRESULT WebView::GoForward() { return not_offered("GoForward"); }
HRESULT WebView::GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
{
    return not_offered("GetDevToolsProtocolEventReceiver");
}
HRESULT WebView::Stop() { return not_offered("Stop"); }
HRESULT WebView::get_DocumentTitle(LPWSTR*) { return not_offered("get_DocumentTitle"); }
HRESULT WebView::AddHostObjectToScript(LPCWSTR, VARIANT*) { return not_offered("AddHostObjectToScript"); }
HRESULT WebView::RemoveHostObjectFromScript(LPCWSTR) { return not_offered("RemoveHostObjectFromScript"); }
HRESULT WebView::OpenDevToolsWindow() { return not_offered("OpenDevToolsWindow"); }
HRESULT WebView::get_ContainsFullScreenElement(BOOL*) { return not_offered("get_ContainsFullScreenElement"); }

HRESULT WebView::AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
{
    auto outcome = enter(Line { { "call", "AddWebResourceRequestedFilter" }, { "uri", utf8(uri) },
        { "context", static_cast<int>(context) } });
    if (FAILED(outcome.now))
        return outcome.now;
    if (!uri)
        return E_POINTER;
    m_filters.push_back({ uri, context });
    return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
{
    auto outcome = enter(Line { { "call", "RemoveWebResourceRequestedFilter" }, { "uri", utf8(uri) },
        { "context", static_cast<int>(context) } });
    if (FAILED(outcome.now))
        return outcome.now;
    if (!uri)
        return E_POINTER;
    size_t removed = std::erase_if(m_filters,
        [&](const Filter& filter) { return filter.pattern == uri && filter.context == context; });
    return removed ? S_OK : E_INVALIDARG;
}

// ---- controller -------------------------------------------------------------

Controller::Controller(std::shared_ptr<ViewState> state, HWND parent)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2 })
    , m_state(std::move(state))
    , m_parent(parent)
    , m_surface(create_surface(parent))
    , m_view(make<WebView>(m_state, parent))
{
    m_view->on_browser_exit([this] { destroy_surface(); });
}

Controller::~Controller()
{
    m_view->on_browser_exit(nullptr);
    destroy_surface();
}

void Controller::destroy_surface()
{
    HWND surface = std::exchange(m_surface, nullptr);
    if (surface && ::IsWindow(surface)) {
        ::SetWindowLongPtrW(surface, GWLP_USERDATA, 1);
        ::DestroyWindow(surface);
    }
}

CallOutcome Controller::enter(Line line) { return runtime().call(std::move(line), Completion::None, m_state->failure()); }

HRESULT Controller::not_offered(const char* name)
{
    auto outcome = enter(Line { { "call", name } });
    return FAILED(outcome.now) ? outcome.now : E_NOTIMPL;
}

HRESULT Controller::get_IsVisible(BOOL* visible)
{
    auto outcome = enter(Line { { "call", "get_IsVisible" } });
    return FAILED(outcome.now) ? outcome.now : give(visible, m_visible);
}

HRESULT Controller::put_IsVisible(BOOL visible)
{
    auto outcome = enter(Line { { "call", "put_IsVisible" }, { "value", visible != FALSE } });
    if (FAILED(outcome.now))
        return outcome.now;
    m_visible = visible != FALSE;
    if (m_surface)
        ::ShowWindow(m_surface, m_visible ? SW_SHOWNA : SW_HIDE);
    return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds)
{
    auto outcome = enter(Line { { "call", "get_Bounds" } });
    if (FAILED(outcome.now))
        return outcome.now;
    if (!bounds)
        return E_POINTER;
    *bounds = m_bounds;
    return S_OK;
}

HRESULT Controller::put_Bounds(RECT bounds)
{
    auto outcome = enter(Line { { "call", "put_Bounds" }, { "value", rect_value(bounds) } });
    if (FAILED(outcome.now))
        return outcome.now;
    m_bounds = bounds;
    if (m_surface)
        ::MoveWindow(m_surface, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
    return S_OK;
}

HRESULT Controller::get_ZoomFactor(double* zoom)
{
    auto outcome = enter(Line { { "call", "get_ZoomFactor" } });
    if (FAILED(outcome.now))
        return outcome.now;
    if (!zoom)
        return E_POINTER;
    *zoom = m_zoom;
    return S_OK;
}

HRESULT Controller::put_ZoomFactor(double zoom)
{
    auto outcome = enter(Line { { "call", "put_ZoomFactor" }, { "value", zoom } });
    if (FAILED(outcome.now))
        return outcome.now;
    m_zoom = zoom;
    return S_OK;
}

HRESULT Controller::add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
{
    return not_offered("add_ZoomFactorChanged");
}
HRESULT Controller::remove_ZoomFactorChanged(EventRegistrationToken) { return not_offered("remove_ZoomFactorChanged"); }

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom)
{
    auto outcome = enter(Line { { "call", "SetBoundsAndZoomFactor" }, { "bounds", rect_value(bounds) }, { "zoom", zoom } });
    if (FAILED(outcome.now))
        return outcome.now;
    m_bounds = bounds;
    m_zoom = zoom;
    return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason)
{
    auto outcome = enter(Line { { "call", "MoveFocus" }, { "reason", static_cast<int>(reason) } });
    return outcome.now;
}

HRESULT Controller::add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*)
{
    return not_offered("add_MoveFocusRequested");
}
HRESULT Controller::remove_MoveFocusRequested(EventRegistrationToken) { return not_offered("remove_MoveFocusRequested"); }
HRESULT Controller::add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
{
    return not_offered("add_GotFocus");
}
HRESULT Controller::remove_GotFocus(EventRegistrationToken) { return not_offered("remove_GotFocus"); }
HRESULT Controller::add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
{
    return not_offered("add_LostFocus");
}
HRESULT Controller::remove_LostFocus(EventRegistrationToken) { return not_offered("remove_LostFocus"); }
HRESULT Controller::add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*)
{
    return not_offered("add_AcceleratorKeyPressed");
}
HRESULT Controller::remove_AcceleratorKeyPressed(EventRegistrationToken)
{
    return not_offered("remove_AcceleratorKeyPressed");
}

HRESULT Controller::get_ParentWindow(HWND* parent)
{
    auto outcome = enter(Line { { "call", "get_ParentWindow" } });
    if (FAILED(outcome.now))
        return outcome.now;
    if (!parent)
        return E_POINTER;
    *parent = m_parent;
    return S_OK;
}

HRESULT Controller::put_ParentWindow(HWND parent)
{
    auto outcome = enter(Line { { "call", "put_ParentWindow" } });
    if (FAILED(outcome.now))
        return outcome.now;
    m_parent = parent;
    if (m_surface)
        ::SetParent(m_surface, parent);
    return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged()
{
    return enter(Line { { "call", "NotifyParentWindowPositionChanged" } }).now;
}

HRESULT Controller::Close()
{
    auto outcome = enter(Line { { "call", "Close" } });
    // A webview whose browser is gone is closed already; its handlers are
    // let go all the same. A fault asked for leaves it open.
    if (FAILED(outcome.now) && !m_state->browser->exited)
        return outcome.now;
    if (!m_state->closed) {
        m_state->closed = true;
        m_view->closed();
        if (m_surface)
            ::ShowWindow(m_surface, SW_HIDE);
    }
    return outcome.now;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** view)
{
    auto outcome = enter(Line { { "call", "get_CoreWebView2" } });
    return FAILED(outcome.now) ? outcome.now : give(view, m_view);
}

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour)
{
    auto outcome = enter(Line { { "call", "get_DefaultBackgroundColor" } });
    if (FAILED(outcome.now))
        return outcome.now;
    if (!colour)
        return E_POINTER;
    *colour = m_background;
    return S_OK;
}

HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour)
{
    auto outcome = enter(Line { { "call", "put_DefaultBackgroundColor" },
        { "value", Line { { "a", colour.A }, { "r", colour.R }, { "g", colour.G }, { "b", colour.B } } } });
    if (FAILED(outcome.now))
        return outcome.now;
    m_background = colour;
    return S_OK;
}

// ---- environment ------------------------------------------------------------

Environment::Environment()
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2Environment })
    , m_browser(std::make_shared<Browser>())
{
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
{
    auto outcome = runtime().call(Line { { "call", "CreateCoreWebView2Controller" } }, Completion::Handler,
        m_browser->exited ? invalid_state : S_OK);
    if (FAILED(outcome.now))
        return outcome.now;
    if (!handler)
        return E_POINTER;
    if (!::IsWindow(parent))
        return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    runtime().post([done, parent, later = outcome.later, browser = m_browser] {
        HRESULT result = later;
        if (SUCCEEDED(result) && browser->exited)
            result = invalid_state;
        if (SUCCEEDED(result) && !::IsWindow(parent))
            result = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        if (FAILED(result)) {
            done->Invoke(result, nullptr);
            return;
        }
        auto state = std::make_shared<ViewState>();
        state->browser = browser;
        auto controller = make<Controller>(state, parent);
        ComPtr<WebView> view(controller->view());
        done->Invoke(S_OK, controller.Get());
        runtime().controller_created(view.Get());
    });
    return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
    ICoreWebView2WebResourceResponse** response)
{
    auto outcome = runtime().call(Line { { "call", "CreateWebResourceResponse" }, { "status", status } },
        Completion::None, m_browser->exited ? invalid_state : S_OK);
    if (FAILED(outcome.now))
        return outcome.now;
    if (!response)
        return E_POINTER;
    return give(response,
        make<WebResourceResponse>(content, status, reason ? reason : L"", headers ? headers : L""));
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version)
{
    auto outcome = runtime().call(Line { { "call", "get_BrowserVersionString" } });
    return FAILED(outcome.now) ? outcome.now : give(version, standin_version);
}

HRESULT Environment::add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
    EventRegistrationToken*)
{
    auto outcome = runtime().call(Line { { "call", "add_NewBrowserVersionAvailable" } });
    return FAILED(outcome.now) ? outcome.now : E_NOTIMPL;
}

HRESULT Environment::remove_NewBrowserVersionAvailable(EventRegistrationToken)
{
    auto outcome = runtime().call(Line { { "call", "remove_NewBrowserVersionAvailable" } });
    return FAILED(outcome.now) ? outcome.now : E_NOTIMPL;
}

}
