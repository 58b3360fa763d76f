#pragma once

// The event arguments, requests and responses the stand-in hands the host.

#include "standin_windows.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com_object.hpp"

namespace standin {

class NavigationStartingArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::wstring uri, bool user_initiated, UINT64 id);
    bool cancelled() const { return m_cancel; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

private:
    std::wstring m_uri;
    bool m_user_initiated;
    UINT64 m_id;
    bool m_cancel = false;
};

class ContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
public:
    ContentLoadingArgs(bool error_page, UINT64 id);
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override;

private:
    bool m_error_page;
    UINT64 m_id;
};

class SourceChangedArgs final : public ComObject<ICoreWebView2SourceChangedEventArgs> {
public:
    explicit SourceChangedArgs(bool new_document);
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override;

private:
    bool m_new_document;
};

class DOMContentLoadedArgs final : public ComObject<ICoreWebView2DOMContentLoadedEventArgs> {
public:
    explicit DOMContentLoadedArgs(UINT64 id);
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override;

private:
    UINT64 m_id;
};

class NavigationCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(bool success, UINT64 id);
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override;

private:
    bool m_success;
    UINT64 m_id;
};

class NewWindowRequestedArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowRequestedArgs(std::wstring uri);
    bool handled() const { return m_handled; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override;
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override;

private:
    std::wstring m_uri;
    bool m_handled = false;
    ComPtr<ICoreWebView2> m_new_window;
};

class WebMessageReceivedArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // `text` is set when the page posted a string; `json` is the message
    // as JSON either way.
    WebMessageReceivedArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text);
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override;

private:
    std::wstring m_source;
    std::wstring m_json;
    std::optional<std::wstring> m_text;
};

class ProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs2> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override;
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override;
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* code) override;
    HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override;
    HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** frames) override;

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

// Header lists of requests and responses, and their iterator.
using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

class HeaderIterator final : public ComObject<ICoreWebView2HttpHeadersCollectionIterator> {
public:
    explicit HeaderIterator(HeaderList headers);
    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) override;
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override;

private:
    HeaderList m_headers;
    size_t m_position = 0;
};

class ResponseHeaders final : public ComObject<ICoreWebView2HttpResponseHeaders> {
public:
    // From the host's "Name: value" lines separated by CR LF.
    explicit ResponseHeaders(std::wstring_view text);
    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) override;
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

private:
    HeaderList m_headers;
};

class RequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders> {
public:
    RequestHeaders();
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

private:
    HeaderList m_headers;
};

class WebResourceResponse final : public ComObject<ICoreWebView2WebResourceResponse> {
public:
    WebResourceResponse(IStream* content, int status, std::wstring reason, std::wstring_view headers);
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

private:
    ComPtr<IStream> m_content;
    int m_status;
    std::wstring m_reason;
    ComPtr<ResponseHeaders> m_headers;
};

class WebResourceRequest final : public ComObject<ICoreWebView2WebResourceRequest> {
public:
    explicit WebResourceRequest(std::wstring uri);
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

private:
    std::wstring m_uri;
    std::wstring m_method = L"GET";
    ComPtr<IStream> m_content;
    ComPtr<RequestHeaders> m_headers;
};

class WebResourceRequestedArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    WebResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    ICoreWebView2WebResourceResponse* response() const { return m_response.Get(); }

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;

private:
    ComPtr<WebResourceRequest> m_request;
    ComPtr<ICoreWebView2WebResourceResponse> m_response;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT m_context;
};

}
