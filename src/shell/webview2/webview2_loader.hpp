#pragma once

#include "shell/webview2/windows_10.hpp"

#include <expected>
#include <filesystem>
#include <string>

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2EnvironmentOptions;

namespace hm::shell::webview2 {

// WebView2Loader.dll, loaded from the executable's own folder by its full
// path, never through the DLL search path (where a planted copy in the
// current or a PATH folder could stand in for it). mingw-w64 cannot link the
// SDK's static loader, which is built for Microsoft's C runtime.
class WebView2Loader {
public:
    static constexpr const wchar_t* file_name = L"WebView2Loader.dll";

    static std::expected<WebView2Loader, std::string> load();
    // Where the loader has to be: beside the running executable.
    static std::expected<std::filesystem::path, std::string> expected_path();
    // Whether a file is there (loading it may still fail).
    static bool is_in_place();
    ~WebView2Loader();
    WebView2Loader(WebView2Loader&& other) noexcept;
    WebView2Loader& operator=(WebView2Loader&&) = delete;
    WebView2Loader(const WebView2Loader&) = delete;
    WebView2Loader& operator=(const WebView2Loader&) = delete;

    // CreateCoreWebView2EnvironmentWithOptions with the installed runtime
    // and no options.
    HRESULT create_environment(const std::wstring& user_data_folder,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

private:
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

    WebView2Loader(HMODULE module, CreateEnvironment create) : m_module(module), m_create(create) {}

    HMODULE m_module = nullptr;
    CreateEnvironment m_create = nullptr;
};

}
