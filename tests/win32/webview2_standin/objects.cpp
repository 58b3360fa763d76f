#include "objects.hpp"

#include <bcrypt.h>

#include <cstdio>
#include <cwctype>
#include <vector>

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

// A filter's URI pattern, as documented: "*" stands for any run of
// characters, "?" for one, and a backslash makes the character after it
// (one of those, or a backslash) stand for itself.
struct PatternItem {
    enum Kind { Literal, One, Any } kind;
    wchar_t character;
};

std::vector<PatternItem> parse_pattern(std::wstring_view pattern)
{
    std::vector<PatternItem> items;
    for (size_t i = 0; i < pattern.size(); ++i) {
        wchar_t c = pattern[i];
        if (c == L'\\' && i + 1 < pattern.size()) {
            items.push_back({ PatternItem::Literal, pattern[++i] });
        } else if (c == L'*') {
            items.push_back({ PatternItem::Any, c });
        } else if (c == L'?') {
            items.push_back({ PatternItem::One, c });
        } else {
            items.push_back({ PatternItem::Literal, c });
        }
    }
    return items;
}

bool wildcard_match(std::wstring_view pattern_text, std::wstring_view text)
{
    std::vector<PatternItem> pattern = parse_pattern(pattern_text);
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p].kind == PatternItem::Any) {
            star = p++;
            resume = t;
        } else if (p < pattern.size()
            && (pattern[p].kind == PatternItem::One || pattern[p].character == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p].kind == PatternItem::Any)
        ++p;
    return p == pattern.size();
}

// The URI as the runtime matches it against filters: without its fragment,
// its scheme and host in lower case, without the scheme's default port, and
// with "/" for an empty path.
std::wstring normalized_uri(std::wstring_view uri)
{
    std::wstring out(uri.substr(0, uri.find(L'#')));
    size_t scheme_end = out.find(L"://");
    if (scheme_end == std::wstring::npos)
        return out;
    size_t host_start = scheme_end + 3;
    size_t host_end = out.find_first_of(L"/?", host_start);
    if (host_end == std::wstring::npos)
        host_end = out.size();
    for (size_t i = 0; i < host_end; ++i)
        out[i] = static_cast<wchar_t>(::towlower(out[i]));
    std::wstring scheme = out.substr(0, scheme_end);
    std::wstring_view authority(out.data() + host_start, host_end - host_start);
    std::wstring default_port = scheme == L"https" ? L":443" : scheme == L"http" ? L":80" : L"";
    if (!default_port.empty() && authority.ends_with(default_port)) {
        out.erase(host_end - default_port.size(), default_port.size());
        host_end -= default_port.size();
    }
    if (host_end == out.size() || out[host_end] != L'/')
        out.insert(host_end, L"/");
    return out;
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

// A controller on its way. The documentation: a parent window destroyed
// meanwhile gets the completion with E_ABORT, from inside DestroyWindow.
struct PendingController {
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
    bool finished = false;
    HWND watcher = nullptr;
};

constexpr const wchar_t* pending_class = L"HollowmereWebView2StandInPending";

LRESULT CALLBACK pending_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* pending = reinterpret_cast<std::shared_ptr<PendingController>*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_DESTROY && pending && !(*pending)->finished) {
        (*pending)->finished = true;
        runtime().event(Line { { "event", "controller_aborted" } });
        (*pending)->done->Invoke(E_ABORT, nullptr);
    }
    if (message == WM_NCDESTROY && pending) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete pending;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// An invisible child of the host's window that hears it go.
HWND watch_parent(HWND parent, const std::shared_ptr<PendingController>& pending)
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&pending_procedure), &module);
    WNDCLASSEXW existing { sizeof(existing) };
    if (!::GetClassInfoExW(module, pending_class, &existing)) {
        WNDCLASSEXW wc { sizeof(wc) };
        wc.lpfnWndProc = &pending_procedure;
        wc.hInstance = module;
        wc.lpszClassName = pending_class;
        ::RegisterClassExW(&wc);
    }
    HWND watcher = ::CreateWindowExW(0, pending_class, L"", WS_CHILD, 0, 0, 0, 0, parent, nullptr, module, nullptr);
    if (watcher)
        ::SetWindowLongPtrW(watcher, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(new std::shared_ptr<PendingController>(pending)));
    return watcher;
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
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2, &IID_ICoreWebView2_2 })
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
    m_source_changed.clear();
    m_history_changed.clear();
    m_dom_content_loaded.clear();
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
    // In the documented order: NavigationStarting (before this), then
    // SourceChanged, ContentLoading, HistoryChanged, DOMContentLoaded and
    // NavigationCompleted, the last two later, as the document loads.
    ICoreWebView2* sender = static_cast<ICoreWebView2*>(this);
    m_source_changed.invoke(sender, make<SourceChangedArgs>(true).Get());
    if (FAILED(m_state->failure()))
        return;
    m_content_loading.invoke(sender, make<ContentLoadingArgs>(error_page, id).Get());
    if (FAILED(m_state->failure()))
        return;
    m_history_changed.invoke(sender, static_cast<IUnknown*>(nullptr));
    ComPtr<WebView> self(this);
    runtime().post([self, id, error_page] {
        if (FAILED(self->m_state->failure()))
            return;
        self->m_dom_content_loaded.invoke(static_cast<ICoreWebView2*>(self.Get()), make<DOMContentLoadedArgs>(id).Get());
        runtime().post([self, id, error_page] {
            if (SUCCEEDED(self->m_state->failure()))
                self->m_navigation_completed.invoke(static_cast<ICoreWebView2*>(self.Get()),
                    make<NavigationCompletedArgs>(!error_page, id).Get());
        });
    });
}

void WebView::page_requests(const std::string& uri)
{
    std::wstring address = normalized_uri(wide(uri));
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

void WebView::page_posts_json(const std::string& json, const std::optional<std::string>& source)
{
    if (!m_settings->enabled("IsWebMessageEnabled"))
        return;
    ComPtr<WebView> self(this);
    std::wstring from = source ? wide(*source) : m_document;
    auto args = make<WebMessageReceivedArgs>(from, wide(json), std::nullopt);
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
        runtime().helpers().end_all();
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
STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, m_source_changed)
STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, m_history_changed)
STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, m_dom_content_loaded)
STANDIN_NO_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)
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
HRESULT WebView::NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*)
{
    return not_offered("NavigateWithWebResourceRequest");
}
HRESULT WebView::get_CookieManager(ICoreWebView2CookieManager**) { return not_offered("get_CookieManager"); }
HRESULT WebView::get_Environment(ICoreWebView2Environment**) { return not_offered("get_Environment"); }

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

Environment::Environment(std::wstring user_data_folder)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2,
        &IID_ICoreWebView2Environment3, &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5,
        &IID_ICoreWebView2Environment6, &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8 })
    , m_browser(std::make_shared<Browser>())
    , m_user_data_folder(std::move(user_data_folder))
{
}

HRESULT Environment::not_offered(const char* name)
{
    auto outcome = runtime().call(Line { { "call", name } }, Completion::None, m_browser->exited ? invalid_state : S_OK);
    return FAILED(outcome.now) ? outcome.now : E_NOTIMPL;
}

HRESULT Environment::CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR, ICoreWebView2WebResourceRequest**)
{
    return not_offered("CreateWebResourceRequest");
}
HRESULT Environment::CreateCoreWebView2CompositionController(HWND,
    ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*)
{
    return not_offered("CreateCoreWebView2CompositionController");
}
HRESULT Environment::CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**)
{
    return not_offered("CreateCoreWebView2PointerInfo");
}
HRESULT Environment::GetAutomationProviderForWindow(HWND, IUnknown**)
{
    return not_offered("GetAutomationProviderForWindow");
}
HRESULT Environment::add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler*, EventRegistrationToken*)
{
    return not_offered("add_BrowserProcessExited");
}
HRESULT Environment::remove_BrowserProcessExited(EventRegistrationToken)
{
    return not_offered("remove_BrowserProcessExited");
}
HRESULT Environment::CreatePrintSettings(ICoreWebView2PrintSettings**) { return not_offered("CreatePrintSettings"); }

HRESULT Environment::get_UserDataFolder(LPWSTR* folder)
{
    auto outcome = runtime().call(Line { { "call", "get_UserDataFolder" } }, Completion::None,
        m_browser->exited ? invalid_state : S_OK);
    return FAILED(outcome.now) ? outcome.now : give(folder, m_user_data_folder);
}

HRESULT Environment::add_ProcessInfosChanged(ICoreWebView2ProcessInfosChangedEventHandler*, EventRegistrationToken*)
{
    return not_offered("add_ProcessInfosChanged");
}
HRESULT Environment::remove_ProcessInfosChanged(EventRegistrationToken)
{
    return not_offered("remove_ProcessInfosChanged");
}

HRESULT Environment::GetProcessInfos(ICoreWebView2ProcessInfoCollection** infos)
{
    auto outcome = runtime().call(Line { { "call", "GetProcessInfos" } }, Completion::None,
        m_browser->exited ? invalid_state : S_OK);
    if (FAILED(outcome.now))
        return outcome.now;
    if (!infos)
        return E_POINTER;
    std::vector<ComPtr<ProcessInfo>> items;
    // The browser process is this one (the stand-in runs in its host); the
    // helpers are real processes of their own.
    items.push_back(make<ProcessInfo>(static_cast<INT32>(::GetCurrentProcessId()), COREWEBVIEW2_PROCESS_KIND_BROWSER));
    for (const auto& helper : runtime().helpers().running())
        items.push_back(make<ProcessInfo>(static_cast<INT32>(helper.id), helper.kind));
    return give(infos, make<ProcessInfoCollection>(std::move(items)));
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
    auto pending = std::make_shared<PendingController>();
    pending->done = handler;
    pending->watcher = watch_parent(parent, pending);
    auto finish = [pending, parent, later = outcome.later, browser = m_browser] {
        if (pending->finished)
            return;
        pending->finished = true;
        if (pending->watcher && ::IsWindow(pending->watcher))
            ::DestroyWindow(pending->watcher);
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done = pending->done;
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
    };
    // The real runtime takes a while; a step file may ask for that too.
    if (UINT delay = runtime().controller_delay_ms())
        runtime().after(delay, std::move(finish));
    else
        runtime().post(std::move(finish));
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
