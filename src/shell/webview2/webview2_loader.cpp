#include "shell/webview2/webview2_loader.hpp"

#include <system_error>
#include <utility>

#include "commands/app_config.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/win32/win32_util.hpp"

namespace hm::shell::webview2 {

namespace {

std::string reinstall_advice()
{
    return "reinstall " + std::string(app_config::product_name) + " with its installer";
}

}

std::expected<std::filesystem::path, std::string> WebView2Loader::expected_path()
{
    auto executable = platform::running_executable();
    if (!executable)
        return std::unexpected("the program's own folder is unknown: " + executable.error().text());
    return executable->parent_path() / file_name;
}

bool WebView2Loader::is_in_place()
{
    auto path = expected_path();
    std::error_code ec;
    return path && std::filesystem::is_regular_file(*path, ec);
}

std::expected<WebView2Loader, std::string> WebView2Loader::load()
{
    auto expected = expected_path();
    if (!expected)
        return std::unexpected(expected.error());
    const std::filesystem::path& path = *expected;
    // The loader's own dependencies come from its folder and System32 only.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr,
        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        SystemError error = platform::win32::last_error();
        // The exe alone (copied to the Desktop, or downloaded by itself) is
        // the usual cause; the runtime has nothing to do with it.
        if (!is_in_place())
            return std::unexpected(platform::path_utf8(file_name) + " is missing from "
                + platform::path_utf8(path.parent_path()) + ", where " + std::string(app_config::executable_name)
                + ".exe needs it: " + reinstall_advice());
        return std::unexpected(
            "loading " + platform::path_utf8(path) + ": " + error.text() + "; " + reinstall_advice());
    }
    auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create) {
        std::string error = platform::win32::last_error().text();
        ::FreeLibrary(module);
        return std::unexpected(platform::path_utf8(path) + " has no CreateCoreWebView2EnvironmentWithOptions: " + error);
    }
    return WebView2Loader(module, create);
}

WebView2Loader::~WebView2Loader()
{
    if (m_module)
        ::FreeLibrary(m_module);
}

WebView2Loader::WebView2Loader(WebView2Loader&& other) noexcept
    : m_module(std::exchange(other.m_module, nullptr))
    , m_create(std::exchange(other.m_create, nullptr))
{
}

HRESULT WebView2Loader::create_environment(const std::wstring& user_data_folder,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const
{
    return m_create(nullptr, user_data_folder.c_str(), nullptr, handler);
}

}
