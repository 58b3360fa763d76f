/*
 * Declares COM classes that implement the WebView2 environment, controller, webview and settings
 * interfaces for the host under test. An Environment keeps a shared Browser record, and each
 * ViewState points at one, so one browser exit can reach every view made from it. A Controller
 * holds its WebView through a ComPtr, the WebView holds its Settings the same way, and all three
 * keep the same ViewState. Closing the controller or the browser exiting therefore makes each of
 * them fail alike through ViewState::failure. Test steps act on the page side through the
 * WebView's public page_* and process_fails methods, while the host registers handlers into the
 * WebView's EventHandlers lists.
 */
#pragma once

// The environment, controller, webview and settings the host talks to.
// Every call is a transcript line; what the host asks is remembered and
// acted on later, from the message loop, as the real runtime does.

#include "standin_windows.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com_object.hpp"
#include "runtime.hpp"

namespace standin {

// One browser process: an environment and the webviews made from it.
struct Browser {
    // Set once the browser process is gone; every ViewState that points at this Browser then fails
    // through failure().
    bool exited = false;
};

// What a controller, its webview and its settings share.
struct ViewState {
    // Shared with the Environment and with any other view made from it. failure() dereferences it,
    // so it must never be null.
    std::shared_ptr<Browser> browser;
    // Set for this one view only, unlike Browser::exited, which is shared by every view of the
    // browser.
    bool closed = false;
    // What every call answers once the webview is closed or its browser gone.
    HRESULT failure() const { return browser->exited || closed ? invalid_state : S_OK; }
};

// Boolean settings are kept by name in m_values and the user agent is kept in its own string;
// every accessor shares the view's ViewState. The class is final, so every method of
// ICoreWebView2Settings up to version 5 has to be overridden here or the class stays abstract.
class Settings final : public ComObject<ICoreWebView2Settings5> {
public:
    explicit Settings(std::shared_ptr<ViewState> state);
    // Lets tests read a boolean setting by the same name the host's put_ call used, for example
    // "IsScriptEnabled".
    bool enabled(const char* name) const;

// Each use expands to a get_/put_ override pair that passes the setting's own name as a string
// literal (#Name) to the shared get and put, so adding a setting takes one line.
#define STANDIN_BOOL_SETTING(Name)                                                                                     \
    HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { return get(#Name, value); }                           \
    HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return put(#Name, value); }
    // Thirteen boolean settings follow; the macro is undefined right after them so it does not
    // leak into other code.
    STANDIN_BOOL_SETTING(IsScriptEnabled)
    STANDIN_BOOL_SETTING(IsWebMessageEnabled)
    STANDIN_BOOL_SETTING(AreDefaultScriptDialogsEnabled)
    STANDIN_BOOL_SETTING(IsStatusBarEnabled)
    STANDIN_BOOL_SETTING(AreDevToolsEnabled)
    STANDIN_BOOL_SETTING(AreDefaultContextMenusEnabled)
    STANDIN_BOOL_SETTING(AreHostObjectsAllowed)
    STANDIN_BOOL_SETTING(IsZoomControlEnabled)
    STANDIN_BOOL_SETTING(IsBuiltInErrorPageEnabled)
    STANDIN_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled)
    STANDIN_BOOL_SETTING(IsPasswordAutosaveEnabled)
    STANDIN_BOOL_SETTING(IsGeneralAutofillEnabled)
    STANDIN_BOOL_SETTING(IsPinchZoomEnabled)
#undef STANDIN_BOOL_SETTING
    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override;
    // The user agent is a wide string and is kept apart from the BOOL table in m_user_agent.
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;

private:
    // Common body of every generated get_ override, keyed by the setting's name.
    HRESULT get(const char* name, BOOL* value);
    // Common body of every generated put_ override; the stored value is a C++ bool, not the BOOL
    // passed in.
    HRESULT put(const char* name, BOOL value);

    // Shared with the controller and webview, so a closed view affects the settings too.
    std::shared_ptr<ViewState> m_state;
    // A small name-to-value list rather than a map, holding one pair for each boolean setting.
    std::vector<std::pair<std::string, bool>> m_values;
    std::wstring m_user_agent;
};

// Implements ICoreWebView2_2 on top of a ViewState shared with its Controller. Each host-facing
// event has its own EventHandlers list, and the frame-level navigation events keep lists separate
// from the main-frame ones even though their handler types match.
class WebView final : public ComObject<ICoreWebView2_2> {
public:
    // parent is the host's window; host_window() reads it back later.
    WebView(std::shared_ptr<ViewState> state, HWND parent);
    ~WebView() override;

    // What the steps make the page or the runtime do.
    void page_requests(const std::string& uri);
    // Page-driven navigation, as against one the host starts through Navigate.
    void page_navigates(const std::string& uri);
    // Drives the NewWindowRequested handlers the host has added.
    void page_opens_window(const std::string& uri);
    // Posts a string message; source, when present, names the page it comes from.
    void page_posts(const std::string& text, const std::optional<std::string>& source);
    // A message that is not a string: `json` is its JSON.
    void page_posts_json(const std::string& json, const std::optional<std::string>& source);
    // Lets a test simulate a renderer or browser failure of the given kind, for the ProcessFailed
    // handlers.
    void process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    HWND host_window() const;
    // Called once by the controller's Close: the handlers are let go.
    void closed();
    // Called when its browser process exits.
    void on_browser_exit(std::function<void()> done) { m_on_browser_exit = std::move(done); }

    // Returns the settings object this webview owns, m_settings.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    // Navigate, NavigateToString and the page's own navigations all go through navigate_now.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    // Each add_ hands back a token that the matching remove_ takes to drop the same handler.
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
    // Frame navigations use the same handler types as main-frame ones but fill
    // m_frame_navigation_starting and m_frame_navigation_completed.
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* stream,
        ICoreWebView2CapturePreviewCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override;
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
        ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE GoBack() override;
    HRESULT STDMETHODCALLTYPE GoForward() override;
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event,
        ICoreWebView2DevToolsProtocolEventReceiver** receiver) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override;
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
    // The uri and context passed here form one Filter, and RemoveWebResourceRequestedFilter takes
    // the same pair.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
        const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
        const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) override;
    HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** manager) override;
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;

private:
    // Entry step for each host call; completion says what kind of completion handler the call
    // carries and defaults to none.
    CallOutcome enter(Line line, Completion completion = Completion::None);
    // Takes the name of the called method for the transcript.
    HRESULT not_offered(const char* name);
    // A navigation: NavigationStarting now, the document later unless it
    // was cancelled. `reported` hears whether it was.
    void navigate_now(std::wstring uri, bool user_initiated, const std::function<void(bool)>& reported);
    // error_page selects the built-in error page instead of the requested document; id ties the
    // load back to its navigation.
    void load_document(std::wstring uri, UINT64 id, bool error_page);

    // One filter registration: a URI pattern with the resource context it applies to.
    struct Filter {
        std::wstring pattern;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    };

    std::shared_ptr<ViewState> m_state;
    // The host window given at construction; host_window() returns it.
    HWND m_parent;
    ComPtr<Settings> m_settings;
    // Empty until on_browser_exit stores a callback.
    std::function<void()> m_on_browser_exit;
    // The navigation and page handler lists below are what closed() lets go.
    EventHandlers<ICoreWebView2NavigationStartingEventHandler> m_navigation_starting;
    EventHandlers<ICoreWebView2NavigationStartingEventHandler> m_frame_navigation_starting;
    EventHandlers<ICoreWebView2ContentLoadingEventHandler> m_content_loading;
    EventHandlers<ICoreWebView2SourceChangedEventHandler> m_source_changed;
    EventHandlers<ICoreWebView2HistoryChangedEventHandler> m_history_changed;
    EventHandlers<ICoreWebView2DOMContentLoadedEventHandler> m_dom_content_loaded;
    EventHandlers<ICoreWebView2NavigationCompletedEventHandler> m_navigation_completed;
    EventHandlers<ICoreWebView2NavigationCompletedEventHandler> m_frame_navigation_completed;
    EventHandlers<ICoreWebView2NewWindowRequestedEventHandler> m_new_window_requested;
    EventHandlers<ICoreWebView2WebMessageReceivedEventHandler> m_web_message_received;
    EventHandlers<ICoreWebView2WebResourceRequestedEventHandler> m_web_resource_requested;
    EventHandlers<ICoreWebView2ProcessFailedEventHandler> m_process_failed;
    std::vector<Filter> m_filters;
    // Scripts from AddScriptToExecuteOnDocumentCreated are kept in this list.
    std::vector<std::wstring> m_scripts;
    // Contents of the current document.
    std::wstring m_document;
    // Last navigation id handed out; 0 until the first navigation.
    UINT64 m_last_navigation = 0;
};

// Implements ICoreWebView2Controller2 and owns the WebView it exposes through get_CoreWebView2. It
// holds its own visibility, bounds, zoom and background values, and the same ViewState as its
// webview.
class Controller final : public ComObject<ICoreWebView2Controller2> {
public:
    // parent is the host window that the surface window is created under.
    Controller(std::shared_ptr<ViewState> state, HWND parent);
    ~Controller() override;
    // Returns a raw pointer with no AddRef; it stays valid only while this controller still holds
    // m_view.
    WebView* view() const { return m_view.Get(); }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override;
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override;
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    // Marks the shared ViewState closed and tells the webview once through WebView::closed.
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override;

private:
    // Entry step for each host call on the controller; unlike the webview's, it takes no
    // completion kind.
    CallOutcome enter(Line line);
    HRESULT not_offered(const char* name);
    // Destroys m_surface, which Close leaves in place only hidden.
    void destroy_surface();

    // The same ViewState object the webview and its settings hold.
    std::shared_ptr<ViewState> m_state;
    // Can change later through put_ParentWindow.
    HWND m_parent;
    // The child window the page would be drawn in. Closing only hides it,
    // so it still reports when the host's window goes.
    HWND m_surface = nullptr;
    ComPtr<WebView> m_view;
    // Starts visible; changed through put_IsVisible.
    bool m_visible = true;
    // Zero-initialised until the host sets bounds through put_Bounds or SetBoundsAndZoomFactor.
    RECT m_bounds {};
    // 1.0 means no zoom; SetBoundsAndZoomFactor changes it together with the bounds.
    double m_zoom = 1.0;
    // COREWEBVIEW2_COLOR is laid out A, R, G, B, so this starts as opaque white.
    COREWEBVIEW2_COLOR m_background { 255, 255, 255, 255 };
};

// Implements ICoreWebView2Environment8. Controllers created from it share the Browser record in
// m_browser, so its exit reaches each of them.
class Environment final : public ComObject<ICoreWebView2Environment8> {
public:
    // Takes the folder by value and moves it into m_user_data_folder.
    explicit Environment(std::wstring user_data_folder);

    // Creates a controller under parent and reports it through handler.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* content, LPCWSTR headers,
        ICoreWebView2WebResourceRequest** request) override;
    // Composition hosting sits beside CreateCoreWebView2Controller; not_offered exists for calls
    // the class does not carry out.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND parent,
        ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND hwnd, IUnknown** provider) override;
    // Handlers for the browser process exiting are added here, on the environment, not on each
    // webview.
    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings** settings) override;
    HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR* folder) override;
    HRESULT STDMETHODCALLTYPE add_ProcessInfosChanged(ICoreWebView2ProcessInfosChangedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ProcessInfosChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE GetProcessInfos(ICoreWebView2ProcessInfoCollection** infos) override;

private:
    // Same role as WebView::not_offered, for environment methods.
    HRESULT not_offered(const char* name);

    // Shared through ViewState with each view, so setting exited once affects them all.
    std::shared_ptr<Browser> m_browser;
    // Kept as given at construction, for get_UserDataFolder.
    std::wstring m_user_data_folder;
};

// The version string the stand-in reports for its runtime.
inline constexpr const wchar_t* standin_version = L"0.0.0.0 (test stand-in)";

}
