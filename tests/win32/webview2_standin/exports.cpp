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
    runtime.post([done, later = outcome.later] {
        if (FAILED(later)) {
            done->Invoke(later, nullptr);
            return;
        }
        auto environment = make<Environment>();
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
