#pragma once

#include "shell/webview2/windows_10.hpp"

namespace hm::shell::webview2 {

// The window's DPI calls, looked up at run time so that the program starts
// on every Windows that the WebView2 Runtime runs on, from Windows 10 version
// 1507 and Windows Server 2016 on. user32's per-monitor calls came later
// (1607 and 1703); an import of one of them would stop the program before it
// starts on those versions. Where they are missing, shcore's calls of
// Windows 8.1 and the system-wide ones stand in.
class WindowDpi {
public:
    // The newest calls this Windows has; looked up once.
    static const WindowDpi& of_this_system();
    // Only what Windows 10 version 1507 has, whatever runs: for tests of the
    // older paths.
    static WindowDpi as_on_windows_10_1507();

    // Per-monitor v2 where there is, else per-monitor (v1), else system-wide
    // awareness. Fails quietly when the awareness was set already (by an
    // earlier call, or by a test host): windows then follow what was set.
    void make_process_per_monitor_aware() const;
    // The DPI the window is drawn at: its monitor's, or the system's where
    // the process is not per-monitor aware.
    UINT of_window(HWND window) const;
    // A system metric (an icon size, say) at that DPI.
    int system_metric(int metric, UINT dpi) const;

private:
    using SetAwarenessContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using GetDpiForWindow = UINT(WINAPI*)(HWND);
    using GetSystemMetricsForDpi = int(WINAPI*)(int, UINT);
    // shcore's calls take enums (PROCESS_DPI_AWARENESS, MONITOR_DPI_TYPE),
    // passed as their values.
    using SetProcessAwareness = HRESULT(WINAPI*)(int);
    using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

    WindowDpi() = default;
    static UINT system_dpi();

    // Windows 10 version 1703 and later.
    SetAwarenessContext m_set_awareness_context = nullptr;
    // Windows 10 version 1607 and later.
    GetDpiForWindow m_get_dpi_for_window = nullptr;
    GetSystemMetricsForDpi m_get_system_metrics_for_dpi = nullptr;
    // Windows 8.1 and later (shcore.dll).
    SetProcessAwareness m_set_process_awareness = nullptr;
    GetDpiForMonitor m_get_dpi_for_monitor = nullptr;
};

}
