// What the stand-in exports: the loader functions the host calls, and a
// marker that tells it apart from Microsoft's loader.

#include "standin_windows.hpp"

#include "objects.hpp"
#include "runtime.hpp"

using namespace standin;

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder,
    ICoreWebView2EnvironmentOptions* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    Runtime& runtime = Runtime::start();
    Line line { { "call", "CreateCoreWebView2EnvironmentWithOptions" } };
    line["user_data_folder"] = user_data_folder ? Line(utf8(user_data_folder)) : Line(nullptr);
    line["browser_arguments"] = nullptr;
    // The colour the runtime would paint before the API's is set.
    wchar_t colour[64];
    DWORD length = ::GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", colour, 64);
    line["default_background_color"] = length > 0 && length < 64 ? Line(utf8(std::wstring_view(colour, length))) : Line(nullptr);
    if (options) {
        LPWSTR arguments = nullptr;
        if (SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments)) && arguments) {
            line["browser_arguments"] = utf8(arguments);
            ::CoTaskMemFree(arguments);
        }
    }
    auto outcome = runtime.call(std::move(line), Completion::Handler, runtime.ready() ? S_OK : runtime.setup_error());
    if (FAILED(outcome.now))
        return outcome.now;
    if (!handler)
        return E_POINTER;
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    std::wstring folder = user_data_folder ? user_data_folder : L"";
    runtime.post([done, later = outcome.later, folder] {
        if (FAILED(later)) {
            done->Invoke(later, nullptr);
            return;
        }
        auto environment = make<Environment>(folder);
        done->Invoke(S_OK, environment.Get());
    });
    return S_OK;
}

STDAPI CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version)
{
    Runtime& runtime = Runtime::start();
    auto outcome = runtime.call(Line { { "call", "GetAvailableCoreWebView2BrowserVersionString" } }, Completion::None,
        runtime.ready() ? S_OK : runtime.setup_error());
    if (FAILED(outcome.now))
        return outcome.now;
    if (!version)
        return E_POINTER;
    *version = co_string(standin_version);
    return *version ? S_OK : E_OUTOFMEMORY;
}

// Present only in the stand-in: the checks of the shipped files look for it.
extern "C" int HollowmereWebView2StandIn() { return 1; }
