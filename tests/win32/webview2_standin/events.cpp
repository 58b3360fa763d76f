#include "events.hpp"

#include <cwctype>

#include "getters.hpp"
#include "transcript.hpp"

namespace standin {

namespace {

// Lengths are compared first, then each pair of characters is compared after towlower. So
// "Content-Type" matches "content-type", but "Host" and "Hosts" fail on length.
bool same_name(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

// Strips spaces and tabs from both ends only. For " text/html\t", begin is 1 and end is 9, giving
// substr(1, 9) == "text/html". Empty or all-blank text returns an empty string.
std::wstring trim(std::wstring_view text)
{
    size_t begin = text.find_first_not_of(L" \t");
    if (begin == std::wstring_view::npos)
        return {};
    size_t end = text.find_last_not_of(L" \t");
    return std::wstring(text.substr(begin, end - begin + 1));
}

// A null name returns an empty list rather than an error. Contains then reports FALSE and
// GetHeaders hands out an empty iterator. Matches keep their original order, including duplicates.
HeaderList matching(const HeaderList& headers, LPCWSTR name)
{
    HeaderList found;
    for (const auto& header : headers) {
        if (name && same_name(header.first, name))
            found.push_back(header);
    }
    return found;
}

// Returns the earliest matching entry. When nothing matches, the output is nulled and
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND) is returned.
HRESULT first_value(const HeaderList& headers, LPCWSTR name, LPWSTR* value)
{
    if (!name || !value)
        return E_POINTER;
    for (const auto& header : headers) {
        if (same_name(header.first, name))
            return give(value, header.second);
    }
    *value = nullptr;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

}

// QueryInterface answers only IUnknown and this args interface, and refuses either one when the
// step file withholds it.
NavigationStartingArgs::NavigationStartingArgs(std::wstring uri, bool user_initiated, UINT64 id)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2NavigationStartingEventArgs })
    , m_uri(std::move(uri))
    , m_user_initiated(user_initiated)
    , m_id(id)
{
}
HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) { return give(uri, m_uri); }
HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* value) { return give(value, m_user_initiated); }
HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* value) { return give(value, false); }
// Builds a new empty collection on every call. Headers set through one returned object are
// therefore not seen by the next call.
HRESULT NavigationStartingArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers)
{
    return give(headers, make<RequestHeaders>());
}
HRESULT NavigationStartingArgs::get_Cancel(BOOL* cancel) { return give(cancel, m_cancel); }
// Any nonzero BOOL counts as cancelling and is stored as a plain bool.
HRESULT NavigationStartingArgs::put_Cancel(BOOL cancel)
{
    m_cancel = cancel != FALSE;
    return S_OK;
}
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* id)
{
    if (!id)
        return E_POINTER;
    *id = m_id;
    return S_OK;
}

ContentLoadingArgs::ContentLoadingArgs(bool error_page, UINT64 id)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2ContentLoadingEventArgs })
    , m_error_page(error_page)
    , m_id(id)
{
}
HRESULT ContentLoadingArgs::get_IsErrorPage(BOOL* value) { return give(value, m_error_page); }

SourceChangedArgs::SourceChangedArgs(bool new_document)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2SourceChangedEventArgs })
    , m_new_document(new_document)
{
}
HRESULT SourceChangedArgs::get_IsNewDocument(BOOL* value) { return give(value, m_new_document); }

DOMContentLoadedArgs::DOMContentLoadedArgs(UINT64 id)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2DOMContentLoadedEventArgs })
    , m_id(id)
{
}
HRESULT DOMContentLoadedArgs::get_NavigationId(UINT64* value)
{
    if (!value)
        return E_POINTER;
    *value = m_id;
    return S_OK;
}
HRESULT ContentLoadingArgs::get_NavigationId(UINT64* value)
{
    if (!value)
        return E_POINTER;
    *value = m_id;
    return S_OK;
}

NavigationCompletedArgs::NavigationCompletedArgs(bool success, UINT64 id)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2NavigationCompletedEventArgs })
    , m_success(success)
    , m_id(id)
{
}
HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* value) { return give(value, m_success); }
// A successful navigation reports UNKNOWN, and every failure reports OPERATION_CANCELED.
HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value)
{
    if (!value)
        return E_POINTER;
    *value = m_success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
    return S_OK;
}
HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* value)
{
    if (!value)
        return E_POINTER;
    *value = m_id;
    return S_OK;
}

NewWindowRequestedArgs::NewWindowRequestedArgs(std::wstring uri)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2NewWindowRequestedEventArgs })
    , m_uri(std::move(uri))
{
}
HRESULT NewWindowRequestedArgs::get_Uri(LPWSTR* uri) { return give(uri, m_uri); }
// Stores whatever webview the host supplies, including null, and marks the request handled in
// either case.
HRESULT NewWindowRequestedArgs::put_NewWindow(ICoreWebView2* window)
{
    m_new_window = window;
    // Handing over a webview of its own handles the request too.
    m_handled = true;
    return S_OK;
}
HRESULT NewWindowRequestedArgs::get_NewWindow(ICoreWebView2** window) { return give(window, m_new_window); }
HRESULT NewWindowRequestedArgs::put_Handled(BOOL handled)
{
    m_handled = handled != FALSE;
    return S_OK;
}
HRESULT NewWindowRequestedArgs::get_Handled(BOOL* handled) { return give(handled, m_handled); }
// Every new-window request reports itself as user-initiated.
HRESULT NewWindowRequestedArgs::get_IsUserInitiated(BOOL* value) { return give(value, true); }
// Deferrals are not offered: the host must decide inside the handler.
HRESULT NewWindowRequestedArgs::GetDeferral(ICoreWebView2Deferral**) { return E_NOTIMPL; }
HRESULT NewWindowRequestedArgs::get_WindowFeatures(ICoreWebView2WindowFeatures**) { return E_NOTIMPL; }

WebMessageReceivedArgs::WebMessageReceivedArgs(std::wstring source, std::wstring json,
    std::optional<std::wstring> text)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2WebMessageReceivedEventArgs })
    , m_source(std::move(source))
    , m_json(std::move(json))
    , m_text(std::move(text))
{
}
HRESULT WebMessageReceivedArgs::get_Source(LPWSTR* value) { return give(value, m_source); }
HRESULT WebMessageReceivedArgs::get_WebMessageAsJson(LPWSTR* value) { return give(value, m_json); }
HRESULT WebMessageReceivedArgs::TryGetWebMessageAsString(LPWSTR* value)
{
    if (!value)
        return E_POINTER;
    // A message that is not a string is refused, as documented.
    if (!m_text) {
        *value = nullptr;
        return E_INVALIDARG;
    }
    return give(value, *m_text);
}

// Both interfaces are in the chain. A query for ProcessFailedEventArgs2 is refused when either it
// or ProcessFailedEventArgs is withheld.
ProcessFailedArgs::ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs2 })
    , m_kind(kind)
{
}
HRESULT ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value)
{
    if (!value)
        return E_POINTER;
    *value = m_kind;
    return S_OK;
}
// Only the unresponsive-renderer kind maps to UNRESPONSIVE, and every other kind reports CRASHED.
// get_ExitCode splits on the same kind, giving 1 for all others.
HRESULT ProcessFailedArgs::get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason)
{
    if (!reason)
        return E_POINTER;
    *reason = m_kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
        ? COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE
        : COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
    return S_OK;
}
HRESULT ProcessFailedArgs::get_ExitCode(int* code)
{
    if (!code)
        return E_POINTER;
    // A hanging process has not exited: STILL_ACTIVE, as documented.
    *code = m_kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE ? 259 : 1;
    return S_OK;
}
// The description is always an empty string.
HRESULT ProcessFailedArgs::get_ProcessDescription(LPWSTR* description) { return give(description, L""); }
HRESULT ProcessFailedArgs::get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection**) { return E_NOTIMPL; }

HeaderIterator::HeaderIterator(HeaderList headers)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2HttpHeadersCollectionIterator })
    , m_headers(std::move(headers))
{
}
// Past the end, the call fails with ERROR_INVALID_INDEX and leaves both outputs untouched.
HRESULT HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value)
{
    if (!name || !value)
        return E_POINTER;
    if (m_position >= m_headers.size())
        return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    *name = co_string(m_headers[m_position].first);
    *value = co_string(m_headers[m_position].second);
    return S_OK;
}
HRESULT HeaderIterator::get_HasCurrentHeader(BOOL* has_current) { return give(has_current, m_position < m_headers.size()); }
// The position never moves beyond the list size. With two headers, MoveNext reports TRUE at
// position 1, then FALSE at position 2, and keeps reporting FALSE without advancing further.
HRESULT HeaderIterator::MoveNext(BOOL* has_next)
{
    if (m_position < m_headers.size())
        ++m_position;
    return give(has_next, m_position < m_headers.size());
}

// Parses raw header text split on CRLF. A final line without CRLF is taken whole, while a bare LF
// does not split. Lines with no colon, or with a colon at position 0, are skipped. That covers
// blank lines and a status line such as "HTTP/1.1 200 OK".
ResponseHeaders::ResponseHeaders(std::wstring_view text)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2HttpResponseHeaders })
{
    while (!text.empty()) {
        size_t end = text.find(L"\r\n");
        std::wstring_view line = text.substr(0, end);
        // The rest of the text is advanced before any continue below. Otherwise a skipped line
        // would be read again forever.
        text = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end + 2);
        size_t colon = line.find(L':');
        if (colon == std::wstring_view::npos || colon == 0)
            continue;
        // Splits at the first colon only. "Host: a:80" becomes the name "Host" and the value
        // "a:80" after trimming.
        m_headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
}
// Appends without trimming or removing earlier entries, so repeated names are kept and GetHeaders
// can return several.
HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value)
{
    if (!name || !value)
        return E_POINTER;
    m_headers.emplace_back(name, value);
    return S_OK;
}
HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* value) { return give(value, !matching(m_headers, name).empty()); }
HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) { return first_value(m_headers, name, value); }
HRESULT ResponseHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value)
{
    return give(value, make<HeaderIterator>(matching(m_headers, name)));
}
HRESULT ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value)
{
    return give(value, make<HeaderIterator>(m_headers));
}

RequestHeaders::RequestHeaders() : ComObject({ &IID_IUnknown, &IID_ICoreWebView2HttpRequestHeaders }) {}
HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) { return first_value(m_headers, name, value); }
HRESULT RequestHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value)
{
    return give(value, make<HeaderIterator>(matching(m_headers, name)));
}
HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* value) { return give(value, !matching(m_headers, name).empty()); }
// Every case-insensitive match is removed first, leaving exactly one entry for the name, placed at
// the end of the list.
HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value)
{
    if (!name || !value)
        return E_POINTER;
    RemoveHeader(name);
    m_headers.emplace_back(name, value);
    return S_OK;
}
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name)
{
    if (!name)
        return E_POINTER;
    // Removes all entries that match regardless of case. A name that is absent still succeeds.
    std::erase_if(m_headers, [&](const auto& header) { return same_name(header.first, name); });
    return S_OK;
}
HRESULT RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value)
{
    return give(value, make<HeaderIterator>(m_headers));
}

// The header text is parsed once here into a single collection. Each get_Headers call returns that
// collection, so appended headers persist for the life of the response.
WebResourceResponse::WebResourceResponse(IStream* content, int status, std::wstring reason, std::wstring_view headers)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2WebResourceResponse })
    , m_content(content)
    , m_status(status)
    , m_reason(std::move(reason))
    , m_headers(make<ResponseHeaders>(headers))
{
}
HRESULT WebResourceResponse::get_Content(IStream** content) { return give(content, m_content); }
HRESULT WebResourceResponse::put_Content(IStream* content)
{
    m_content = content;
    return S_OK;
}
HRESULT WebResourceResponse::get_Headers(ICoreWebView2HttpResponseHeaders** headers) { return give(headers, m_headers); }
HRESULT WebResourceResponse::get_StatusCode(int* status)
{
    if (!status)
        return E_POINTER;
    *status = m_status;
    return S_OK;
}
HRESULT WebResourceResponse::put_StatusCode(int status)
{
    m_status = status;
    return S_OK;
}
HRESULT WebResourceResponse::get_ReasonPhrase(LPWSTR* reason) { return give(reason, m_reason); }
// A null reason becomes an empty string. put_Uri and put_Method refuse null with E_POINTER
// instead.
HRESULT WebResourceResponse::put_ReasonPhrase(LPCWSTR reason)
{
    m_reason = reason ? reason : L"";
    return S_OK;
}

// The header collection is created once with the request and kept for its lifetime. This differs
// from NavigationStartingArgs::get_RequestHeaders, which builds a new one per call.
WebResourceRequest::WebResourceRequest(std::wstring uri)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2WebResourceRequest })
    , m_uri(std::move(uri))
    , m_headers(make<RequestHeaders>())
{
}
HRESULT WebResourceRequest::get_Uri(LPWSTR* uri) { return give(uri, m_uri); }
HRESULT WebResourceRequest::put_Uri(LPCWSTR uri)
{
    if (!uri)
        return E_POINTER;
    m_uri = uri;
    return S_OK;
}
HRESULT WebResourceRequest::get_Method(LPWSTR* method) { return give(method, m_method); }
HRESULT WebResourceRequest::put_Method(LPCWSTR method)
{
    if (!method)
        return E_POINTER;
    m_method = method;
    return S_OK;
}
HRESULT WebResourceRequest::get_Content(IStream** content) { return give(content, m_content); }
HRESULT WebResourceRequest::put_Content(IStream* content)
{
    m_content = content;
    return S_OK;
}
HRESULT WebResourceRequest::get_Headers(ICoreWebView2HttpRequestHeaders** headers) { return give(headers, m_headers); }

// The request object is built here from the URI. Changes a handler makes to its URI, method,
// content or headers remain on it after the handler returns.
WebResourceRequestedArgs::WebResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
    : ComObject({ &IID_IUnknown, &IID_ICoreWebView2WebResourceRequestedEventArgs })
    , m_request(make<WebResourceRequest>(std::move(uri)))
    , m_context(context)
{
}
HRESULT WebResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) { return give(request, m_request); }
// Returns whatever put_Response last stored. Before any handler calls put_Response, it returns the
// member's initial value.
HRESULT WebResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response)
{
    return give(response, m_response);
}
HRESULT WebResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response)
{
    m_response = response;
    return S_OK;
}
// Deferrals are not offered: the host must answer inside the handler.
HRESULT WebResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral**) { return E_NOTIMPL; }
HRESULT WebResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context)
{
    if (!context)
        return E_POINTER;
    *context = m_context;
    return S_OK;
}

}
