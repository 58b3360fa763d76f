#pragma once

#include "shell/webview2/windows_10.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "shell/webview2/window_dpi.hpp"

namespace hm::shell::webview2 {

// Lets windows follow the DPI of the monitor they are on (per-monitor v2, or
// what this Windows has). The manifest carries only the common-controls
// dependency, so this is done in code, before the first window is made.
void enable_per_monitor_dpi();

// What the window tells its owner; each runs on the main thread.
struct MainWindowEvents {
    // The client area changed size, or the window was minimized or restored.
    std::function<void()> resized;
    std::function<void()> moved;
    std::function<void()> focused;
    // The window is being destroyed; its handle is still valid here.
    std::function<void()> destroyed;
    // The loop came round to a request made with defer().
    std::function<void()> deferred;
};

// The app's one top-level window: its client area is the asked size in
// logical pixels at the DPI of its monitor (cut to the monitor's work area
// when that is smaller), centred on that work area; it has a minimize box but
// no maximize box and no sizing border; the asked background is painted
// before anything else; its icons come from resource 1 of the executable.
// It is made hidden; show() shows it normal, or minimized where the program
// was started so (a shortcut set to "Run: Minimized"), never maximized.
class MainWindow {
public:
    static std::expected<std::unique_ptr<MainWindow>, std::string> create(const WindowSpec& layout,
        MainWindowEvents events, const WindowDpi& dpi = WindowDpi::of_this_system());
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Null once the window is gone (closed by the user or destroyed).
    HWND handle() const { return m_hwnd; }
    bool minimized() const;
    RECT client_rect() const;

    void show();
    void destroy();
    // Asks for `deferred` to run from the event loop, outside the caller.
    void defer();
    // One line of text across the client area, in place of the webview.
    void show_message(const std::string& text);
    // The line's own window, once shown; null before.
    HWND message_label() const;

private:
    MainWindow(const WindowSpec& layout, MainWindowEvents events, const WindowDpi& dpi);
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    void place_on_monitor();
    void load_icons(UINT dpi);
    void layout_message(UINT dpi);

    HWND m_hwnd = nullptr;
    WindowDpi m_dpi;
    int m_width;
    int m_height;
    HBRUSH m_background = nullptr;
    HICON m_big_icon = nullptr;
    HICON m_small_icon = nullptr;
    HWND m_message = nullptr;
    HFONT m_message_font = nullptr;
    MainWindowEvents m_events;
};

}
