#include "shell/webview2/window_dpi.hpp"

namespace hm::shell::webview2 {

namespace {

// PROCESS_PER_MONITOR_DPI_AWARE and MDT_EFFECTIVE_DPI.
constexpr int per_monitor_aware = 2;
constexpr int effective_dpi = 0;

template <typename Function>
Function look_up(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

// Loaded from System32 once and kept until the process ends.
HMODULE shcore()
{
    return ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}

const WindowDpi& WindowDpi::of_this_system()
{
    static const WindowDpi calls = [] {
        WindowDpi found = as_on_windows_10_1507();
        HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        found.m_set_awareness_context = look_up<SetAwarenessContext>(user32, "SetProcessDpiAwarenessContext");
        found.m_get_dpi_for_window = look_up<GetDpiForWindow>(user32, "GetDpiForWindow");
        found.m_get_system_metrics_for_dpi = look_up<GetSystemMetricsForDpi>(user32, "GetSystemMetricsForDpi");
        return found;
    }();
    return calls;
}

WindowDpi WindowDpi::as_on_windows_10_1507()
{
    static const HMODULE module = shcore();
    WindowDpi found;
    found.m_set_process_awareness = look_up<SetProcessAwareness>(module, "SetProcessDpiAwareness");
    found.m_get_dpi_for_monitor = look_up<GetDpiForMonitor>(module, "GetDpiForMonitor");
    return found;
}

void WindowDpi::make_process_per_monitor_aware() const
{
    if (m_set_awareness_context)
        m_set_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    else if (m_set_process_awareness)
        m_set_process_awareness(per_monitor_aware);
    else
        ::SetProcessDPIAware();
}

UINT WindowDpi::system_dpi()
{
    HDC screen = ::GetDC(nullptr);
    int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen)
        ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT WindowDpi::of_window(HWND window) const
{
    if (m_get_dpi_for_window)
        return m_get_dpi_for_window(window);
    UINT x = 0, y = 0;
    if (m_get_dpi_for_monitor
        && SUCCEEDED(m_get_dpi_for_monitor(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), effective_dpi,
            &x, &y))
        && x > 0)
        return x;
    return system_dpi();
}

int WindowDpi::system_metric(int metric, UINT dpi) const
{
    if (m_get_system_metrics_for_dpi)
        return m_get_system_metrics_for_dpi(metric, dpi);
    // Without it the metrics come at the system's DPI.
    return ::MulDiv(::GetSystemMetrics(metric), static_cast<int>(dpi), static_cast<int>(system_dpi()));
}

}
