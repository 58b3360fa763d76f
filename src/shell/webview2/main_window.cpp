#include "shell/webview2/main_window.hpp"

#include <algorithm>
#include <utility>

#include "platform/win32/win32_util.hpp"

namespace hm::shell::webview2 {

namespace {

constexpr const wchar_t* window_class = L"HollowmereCompanionWindow";
constexpr UINT deferred_message = WM_APP + 1;
constexpr DWORD window_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD window_ex_style = 0;
// The resource id of the application icon group.
constexpr WORD icon_resource = 1;
// The colour of the message text on the page's background.
constexpr COLORREF message_colour = RGB(0xea, 0xd9, 0xb4);

bool register_class(WNDPROC procedure)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW existing { sizeof(existing) };
    if (::GetClassInfoExW(instance, window_class, &existing))
        return true;
    WNDCLASSEXW wc { sizeof(wc) };
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = window_class;
    // No class brush or icon: each window paints its own background and
    // sets icons sized for its own DPI.
    return ::RegisterClassExW(&wc) != 0;
}

int scale(int logical, UINT dpi) { return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

// A window of that size centred on the work area. Where the work area is
// smaller (a small screen at a high scale) the window is cut to it, so that
// the title bar and the page's footer both stay on screen: the window cannot
// be resized or scrolled to reach what would lie beyond the edge.
RECT fit_in_work_area(int width, int height, const RECT& work)
{
    width = std::min<int>(width, work.right - work.left);
    height = std::min<int>(height, work.bottom - work.top);
    LONG left = work.left + (work.right - work.left - width) / 2;
    LONG top = work.top + (work.bottom - work.top - height) / 2;
    return RECT { left, top, left + width, top + height };
}

// How the window is first shown. A shortcut set to start minimized is
// followed; one set to start maximized is not, since the window has a fixed
// size; a launcher asking for no window at all gets a normal one.
int first_show_command()
{
    STARTUPINFOW startup { sizeof(startup) };
    ::GetStartupInfoW(&startup);
    if (startup.dwFlags & STARTF_USESHOWWINDOW) {
        switch (startup.wShowWindow) {
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            return startup.wShowWindow;
        case SW_MINIMIZE:
        case SW_FORCEMINIMIZE:
            return SW_SHOWMINNOACTIVE;
        default:
            break;
        }
    }
    return SW_SHOWNORMAL;
}

}

void enable_per_monitor_dpi() { WindowDpi::of_this_system().make_process_per_monitor_aware(); }

MainWindow::MainWindow(const WindowSpec& layout, MainWindowEvents events, const WindowDpi& dpi)
    : m_dpi(dpi)
    , m_width(layout.width)
    , m_height(layout.height)
    , m_background(::CreateSolidBrush(RGB(layout.background.red, layout.background.green, layout.background.blue)))
    , m_events(std::move(events))
{
}

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(const WindowSpec& layout,
    MainWindowEvents events, const WindowDpi& dpi)
{
    if (!register_class(&MainWindow::procedure))
        return std::unexpected("the window class could not be registered: " + platform::win32::last_error().text());
    std::unique_ptr<MainWindow> window(new MainWindow(layout, std::move(events), dpi));
    std::wstring title = platform::win32::widen(layout.title);
    // Made hidden at the system's default place, which is on the monitor the
    // program was started on; then sized and centred for that monitor.
    HWND hwnd = ::CreateWindowExW(window_ex_style, window_class, title.c_str(), window_style, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr), window.get());
    if (!hwnd)
        return std::unexpected("the window could not be created: " + platform::win32::last_error().text());
    window->load_icons(dpi.of_window(hwnd));
    window->place_on_monitor();
    return window;
}

MainWindow::~MainWindow()
{
    destroy();
    if (m_big_icon)
        ::DestroyIcon(m_big_icon);
    if (m_small_icon)
        ::DestroyIcon(m_small_icon);
    if (m_background)
        ::DeleteObject(m_background);
    if (m_message_font)
        ::DeleteObject(m_message_font);
}

bool MainWindow::minimized() const { return m_hwnd && ::IsIconic(m_hwnd); }

RECT MainWindow::client_rect() const
{
    RECT rect {};
    if (m_hwnd)
        ::GetClientRect(m_hwnd, &rect);
    return rect;
}

void MainWindow::show()
{
    if (!m_hwnd)
        return;
    int command = first_show_command();
    ::ShowWindow(m_hwnd, command);
    // The first ShowWindow of a program may take the start-up information's
    // state in place of the one asked for; a maximized window is put back.
    if (::IsZoomed(m_hwnd))
        ::ShowWindow(m_hwnd, SW_RESTORE);
    ::UpdateWindow(m_hwnd);
    if (command == SW_SHOWNORMAL)
        ::SetForegroundWindow(m_hwnd);
}

void MainWindow::destroy()
{
    if (m_hwnd)
        ::DestroyWindow(m_hwnd);
}

void MainWindow::defer()
{
    if (m_hwnd)
        ::PostMessageW(m_hwnd, deferred_message, 0, 0);
}

void MainWindow::show_message(const std::string& text)
{
    if (!m_hwnd)
        return;
    std::wstring wide = platform::win32::widen(text);
    if (!m_message) {
        // Centred across the client area, wrapped where it does not fit.
        m_message = ::CreateWindowExW(0, L"STATIC", wide.c_str(), WS_CHILD | SS_CENTER, 0, 0, 0, 0, m_hwnd, nullptr,
            ::GetModuleHandleW(nullptr), nullptr);
        layout_message(m_dpi.of_window(m_hwnd));
    } else {
        ::SetWindowTextW(m_message, wide.c_str());
    }
    ::ShowWindow(m_message, SW_SHOW);
    ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

HWND MainWindow::message_label() const { return m_message; }

void MainWindow::layout_message(UINT dpi)
{
    if (!m_message)
        return;
    // The system's message font, at the window's DPI.
    NONCLIENTMETRICSW metrics { sizeof(metrics) };
    HFONT font = nullptr;
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        HDC screen = ::GetDC(nullptr);
        int system_dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
        ::ReleaseDC(nullptr, screen);
        if (system_dpi > 0)
            metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), system_dpi);
        font = ::CreateFontIndirectW(&metrics.lfMessageFont);
    }
    if (font) {
        ::SendMessageW(m_message, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (m_message_font)
            ::DeleteObject(m_message_font);
        m_message_font = font;
    }
    RECT client = client_rect();
    int margin = scale(24, dpi);
    int height = scale(60, dpi);
    ::MoveWindow(m_message, margin, (client.bottom - height) / 2, client.right - 2 * margin, height, TRUE);
}

void MainWindow::place_on_monitor()
{
    UINT dpi = m_dpi.of_window(m_hwnd);
    // The frame is measured on the window as made rather than computed: how
    // wide it is at a monitor's DPI depends on the awareness this Windows
    // gave the process (before version 1703 the frame stays at the system's
    // DPI).
    RECT outer {};
    RECT inner {};
    ::GetWindowRect(m_hwnd, &outer);
    ::GetClientRect(m_hwnd, &inner);
    int frame_width = (outer.right - outer.left) - (inner.right - inner.left);
    int frame_height = (outer.bottom - outer.top) - (inner.bottom - inner.top);
    MONITORINFO monitor { sizeof(monitor) };
    ::GetMonitorInfoW(::MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT placed = fit_in_work_area(scale(m_width, dpi) + frame_width, scale(m_height, dpi) + frame_height,
        monitor.rcWork);
    ::SetWindowPos(m_hwnd, nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
        SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::load_icons(UINT dpi)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    auto load = [&](int metric) {
        int size = m_dpi.system_metric(metric, dpi);
        return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON, size, size,
            LR_DEFAULTCOLOR));
    };
    HICON big = load(SM_CXICON);
    HICON small = load(SM_CXSMICON);
    // An executable without the icon resource (a test host) keeps the default.
    if (big)
        ::SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (small)
        ::SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    if (m_big_icon)
        ::DestroyIcon(m_big_icon);
    if (m_small_icon)
        ::DestroyIcon(m_small_icon);
    m_big_icon = big;
    m_small_icon = small;
}

LRESULT CALLBACK MainWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->m_hwnd = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->m_hwnd = nullptr;
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return self->on_message(message, wparam, lparam);
}

LRESULT MainWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam)
{
    auto notify = [](const std::function<void()>& event) {
        if (event)
            event();
    };
    switch (message) {
    case WM_ERASEBKGND: {
        RECT rect;
        ::GetClientRect(m_hwnd, &rect);
        ::FillRect(reinterpret_cast<HDC>(wparam), &rect, m_background);
        return 1;
    }
    case WM_SIZE:
        notify(m_events.resized);
        return 0;
    case WM_MOVE:
        notify(m_events.moved);
        return 0;
    case WM_SETFOCUS:
        notify(m_events.focused);
        return 0;
    case WM_SYSCOMMAND:
        // No maximize box, and no maximizing by keyboard or by a double
        // click on the title bar either.
        if ((wparam & 0xFFF0) == SC_MAXIMIZE)
            return 0;
        break;
    case WM_DPICHANGED: {
        // The system suggests the rectangle that keeps the logical size on the
        // new monitor; it is cut to that monitor's work area as at the start.
        RECT placed = *reinterpret_cast<const RECT*>(lparam);
        MONITORINFO monitor { sizeof(monitor) };
        ::GetMonitorInfoW(::MonitorFromRect(&placed, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT& work = monitor.rcWork;
        placed.right = placed.left + std::min(placed.right - placed.left, work.right - work.left);
        placed.bottom = placed.top + std::min(placed.bottom - placed.top, work.bottom - work.top);
        ::SetWindowPos(m_hwnd, nullptr, placed.left, placed.top, placed.right - placed.left,
            placed.bottom - placed.top, SWP_NOZORDER | SWP_NOACTIVATE);
        load_icons(HIWORD(wparam));
        // The line that replaces a failed page, at the new monitor's scale.
        layout_message(HIWORD(wparam));
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        // The message is drawn on the page's colour, in light text.
        if (reinterpret_cast<HWND>(lparam) == m_message) {
            HDC dc = reinterpret_cast<HDC>(wparam);
            ::SetTextColor(dc, message_colour);
            LOGBRUSH brush {};
            ::GetObjectW(m_background, sizeof(brush), &brush);
            ::SetBkColor(dc, brush.lbColor);
            return reinterpret_cast<LRESULT>(m_background);
        }
        break;
    case WM_DESTROY:
        notify(m_events.destroyed);
        return 0;
    case deferred_message:
        notify(m_events.deferred);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(m_hwnd, message, wparam, lparam);
}

}
