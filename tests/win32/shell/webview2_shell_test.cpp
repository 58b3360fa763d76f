// The Windows app without its webview, run under Wine in CI: Wine has no
// WebView2 Runtime, so these cover the window itself, the event loop, and
// how the real HollowmereCompanion.exe fails to start. What only Windows can
// show (the page in the webview, the folder dialog, moving between monitors
// of different DPI) is on the README's manual check list.

#include "shell/webview2/main_window.hpp"
#include "shell/webview2/clipboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/win32/win32_util.hpp"
#include "shell/shell.hpp"
#include "support/sandbox.hpp"

using namespace hm;
using namespace std::chrono_literals;
using hm::platform::win32::UniqueHandle;
namespace fs = std::filesystem;

namespace {

constexpr COLORREF page_background = RGB(0x1b, 0x0f, 0x2a);

shell::WindowSpec main_window_spec()
{
    return shell::WindowSpec {
        .label = "main",
        .title = "HOLLOWMERE Companion",
        .width = 440,
        .height = 680,
        .background = { 0x1b, 0x0f, 0x2a },
        .icon_pngs = {},
    };
}

bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Runs reg.exe, Wine's own under Wine; its exit code.
int reg(const std::vector<std::string>& args)
{
    auto outcome = platform::run_captured("reg", args);
    return outcome ? outcome->exit_code : -1;
}

fs::path beside_this_test(const std::string& name)
{
    auto self = platform::running_executable();
    return self ? self->parent_path() / name : fs::path(name);
}

// What the real program did when started without a WebView2 Runtime.
struct StartOutcome {
    bool ended = false;
    DWORD exit_code = 0;
    std::string error_stream;
    bool showed_a_window = false;
    std::wstring message_box_text;
};

struct WindowSearch {
    DWORD process;
    HWND found = nullptr;
    bool dialogs_only = false;
};

BOOL CALLBACK find_visible_window(HWND hwnd, LPARAM search_ptr)
{
    auto* search = reinterpret_cast<WindowSearch*>(search_ptr);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    if (owner != search->process || !::IsWindowVisible(hwnd))
        return TRUE;
    wchar_t class_name[64] = {};
    ::GetClassNameW(hwnd, class_name, 64);
    if (search->dialogs_only && std::wstring(class_name) != L"#32770")
        return TRUE;
    search->found = hwnd;
    return FALSE;
}

BOOL CALLBACK collect_text(HWND hwnd, LPARAM text_ptr)
{
    wchar_t buffer[2048] = {};
    ::GetWindowTextW(hwnd, buffer, 2048);
    *reinterpret_cast<std::wstring*>(text_ptr) += std::wstring(buffer) + L"\n";
    return TRUE;
}

// Starts HollowmereCompanion.exe (the build's, or a copy) with its error
// stream on a pipe, or with no error stream at all, as when Explorer starts
// it. A message box that shows up is read and answered; a time limit only
// guards against a hang.
StartOutcome start_the_app(bool with_error_stream, const fs::path& program = beside_this_test("HollowmereCompanion.exe"))
{
    StartOutcome outcome;
    SECURITY_ATTRIBUTES inherit { sizeof(inherit), nullptr, TRUE };
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (with_error_stream) {
        if (!::CreatePipe(&read_end, &write_end, &inherit, 0))
            return outcome;
        ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    }
    UniqueHandle reader(read_end);
    UniqueHandle writer(write_end);

    STARTUPINFOW startup { sizeof(startup) };
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = nullptr;
    startup.hStdError = writer.get();
    PROCESS_INFORMATION info {};
    std::wstring command = L"\"" + program.wstring() + L"\"";
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return outcome;
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    writer.reset();

    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0) {
            outcome.ended = true;
            break;
        }
        WindowSearch any { info.dwProcessId };
        ::EnumWindows(&find_visible_window, reinterpret_cast<LPARAM>(&any));
        WindowSearch dialog { info.dwProcessId, nullptr, true };
        ::EnumWindows(&find_visible_window, reinterpret_cast<LPARAM>(&dialog));
        if (dialog.found) {
            ::EnumChildWindows(dialog.found, &collect_text, reinterpret_cast<LPARAM>(&outcome.message_box_text));
            ::PostMessageW(dialog.found, WM_COMMAND, IDOK, 0);
        } else if (any.found) {
            outcome.showed_a_window = true;
        }
    }
    if (!outcome.ended) {
        ::TerminateProcess(process.get(), 99);
        return outcome;
    }
    ::GetExitCodeProcess(process.get(), &outcome.exit_code);
    if (reader.valid()) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(reader.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
            outcome.error_stream.append(buffer, got);
    }
    return outcome;
}

// The main window as made with these DPI calls: its styles, its client size
// at the monitor's DPI, its place, its background and its icons.
void check_the_main_window(const shell::webview2::WindowDpi& dpi_calls)
{
    auto made = shell::webview2::MainWindow::create(main_window_spec(), {}, dpi_calls);
    ASSERT_TRUE(made) << made.error();
    auto& window = **made;
    HWND hwnd = window.handle();

    auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "a sizing border";
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_SYSMENU) << "no close box";
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_FALSE(::IsWindowVisible(hwnd)) << "shown before the webview could start";

    // 440 × 680 logical pixels at the monitor's DPI, centred on the work
    // area, and cut to the work area where that is smaller (as Wine's
    // 1024 × 768 screen is at 144 DPI, which scripts/test-windows.sh also runs
    // through Wine's LogPixels value).
    UINT expected_dpi = 96;
    if (auto wanted = platform::env("HOLLOWMERE_TEST_EXPECT_DPI"))
        expected_dpi = static_cast<UINT>(std::stoul(*wanted));
    UINT dpi = ::GetDpiForWindow(hwnd);
    EXPECT_EQ(dpi, expected_dpi);
    RECT client = window.client_rect();
    RECT frame;
    ::GetWindowRect(hwnd, &frame);
    MONITORINFO monitor { sizeof(monitor) };
    ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    struct Axis {
        const char* name;
        int logical;
        LONG client;
        LONG frame_from, frame_to;
        LONG work_from, work_to;
    };
    const Axis axes[] = {
        { "width", 440, client.right - client.left, frame.left, frame.right, work.left, work.right },
        { "height", 680, client.bottom - client.top, frame.top, frame.bottom, work.top, work.bottom },
    };
    for (const auto& axis : axes) {
        SCOPED_TRACE(axis.name);
        LONG frame_size = axis.frame_to - axis.frame_from;
        LONG work_size = axis.work_to - axis.work_from;
        LONG border = frame_size - axis.client;
        EXPECT_EQ(axis.client, std::min<LONG>(::MulDiv(axis.logical, static_cast<int>(dpi), 96), work_size - border));
        EXPECT_NEAR(axis.frame_from, axis.work_from + (work_size - frame_size) / 2, 1);
    }

    // The background is painted in the page's colour before anything else.
    HDC screen = ::GetDC(nullptr);
    HDC canvas = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ previous = ::SelectObject(canvas, bitmap);
    ::SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(canvas), 0);
    EXPECT_EQ(::GetPixel(canvas, 8, 8), page_background);
    ::SelectObject(canvas, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(canvas);
    ::ReleaseDC(nullptr, screen);

    // The icons come from the executable's resources.
    EXPECT_NE(::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(::SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);

    // Neither the keyboard nor the title bar can maximize it.
    window.show();
    ::SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_FALSE(::IsZoomed(hwnd));
    RECT after = window.client_rect();
    EXPECT_EQ(after.right, client.right);
    EXPECT_EQ(after.bottom, client.bottom);

    window.destroy();
    EXPECT_EQ(window.handle(), nullptr);
}

}

TEST(webview2_window, is_fixed_size_centred_on_the_work_area_and_painted_in_the_page_colour)
{
    shell::webview2::enable_per_monitor_dpi();
    check_the_main_window(shell::webview2::WindowDpi::of_this_system());
}

// Windows 10 before version 1607 has none of user32's per-monitor DPI calls;
// the program looks them up and uses the older ones in their place.
TEST(webview2_window, keeps_its_size_and_icons_with_only_the_dpi_calls_of_windows_10_1507)
{
    shell::webview2::enable_per_monitor_dpi();
    check_the_main_window(shell::webview2::WindowDpi::as_on_windows_10_1507());
}

TEST(webview2_window, follows_a_higher_dpi)
{
    if (!under_wine())
        GTEST_SKIP() << "sets the DPI through Wine's LogPixels value; on Windows check it by hand";
    // Wine reads the value when a process starts, so the case runs again in
    // a process of its own.
    const std::string key = "HKCU\\Control Panel\\Desktop";
    ASSERT_EQ(reg({ "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f" }), 0);
    test::ScopedEnv env;
    env.set("HOLLOWMERE_TEST_EXPECT_DPI", "144");
    auto child = platform::run_captured(platform::path_utf8(beside_this_test("webview2_shell_test.exe")),
        { "--gtest_filter=webview2_window.is_fixed_size_centred_on_the_work_area_and_painted_in_the_page_colour"
          ":webview2_window.keeps_its_size_and_icons_with_only_the_dpi_calls_of_windows_10_1507" });
    reg({ "delete", key, "/v", "LogPixels", "/f" });
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(child->exit_code, 0) << child->out << child->err;
    EXPECT_NE(child->out.find("[  PASSED  ] 2 tests"), std::string::npos) << child->out;
}

TEST(webview2_shell, posts_from_other_threads_wake_the_event_loop)
{
    auto backend = shell::make_backend();
    ASSERT_TRUE(backend) << backend.error();
    auto queue = shell::MainThreadQueue::create((*backend)->waker());
    const auto main_thread = std::this_thread::get_id();
    std::atomic<int> ran_on_main { 0 };

    // Two posts with a pause between them, so the second needs a wake-up of
    // its own after the first was drained.
    std::thread poster([&] {
        queue->post([&] { ran_on_main += std::this_thread::get_id() == main_thread; });
        std::this_thread::sleep_for(100ms);
        queue->post([&] {
            ran_on_main += std::this_thread::get_id() == main_thread;
            (*backend)->quit(5);
        });
    });
    int code = (*backend)->run_loop();
    poster.join();
    EXPECT_EQ(code, 5);
    EXPECT_EQ(ran_on_main, 2);
    queue->close();
}

TEST(webview2_window, puts_unicode_text_on_the_clipboard_with_windows_line_ends)
{
    auto made = shell::webview2::MainWindow::create(main_window_spec(), {});
    ASSERT_TRUE(made) << made.error();
    const std::string report = "HOLLOWMERE Companion support report\nGame folder: ~\\Spiele\\Gr\xC3\xA4" "ber\n";
    auto copied = shell::webview2::put_text_on_clipboard((*made)->handle(), report);
    ASSERT_TRUE(copied) << copied.error().text();

    ASSERT_TRUE(::OpenClipboard(nullptr));
    HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
    std::wstring pasted;
    if (data) {
        if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
            pasted = text;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    EXPECT_EQ(pasted, L"HOLLOWMERE Companion support report\r\nGame folder: ~\\Spiele\\Gr\u00e4ber\r\n");
}

// A clipboard manager or remote-desktop client may hold the clipboard open:
// the copy says so in words, and works once it is let go.
TEST(webview2_window, a_clipboard_held_by_another_program_is_named_as_the_reason)
{
    auto made = shell::webview2::MainWindow::create(main_window_spec(), {});
    ASSERT_TRUE(made) << made.error();
    std::promise<void> holding;
    std::promise<void> release;
    std::thread holder([&] {
        // Another window of another thread holds the clipboard open, as
        // another program would.
        HWND other = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        bool opened = ::OpenClipboard(other) != FALSE;
        holding.set_value();
        release.get_future().wait();
        if (opened)
            ::CloseClipboard();
        ::DestroyWindow(other);
    });
    holding.get_future().wait();
    auto refused = shell::webview2::put_text_on_clipboard((*made)->handle(), "report");
    release.set_value();
    holder.join();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("another program is using the clipboard"), std::string::npos)
        << refused.error().text();

    auto copied = shell::webview2::put_text_on_clipboard((*made)->handle(), "report");
    EXPECT_TRUE(copied) << copied.error().text();
}

// The line that replaces a page that keeps failing is laid out again at a
// new monitor's scale.
TEST(webview2_window, the_failure_line_follows_a_move_to_a_monitor_of_another_scale)
{
    auto made = shell::webview2::MainWindow::create(main_window_spec(), {});
    ASSERT_TRUE(made) << made.error();
    auto& window = **made;
    window.show_message("The page keeps failing.");
    HWND label = window.message_label();
    ASSERT_TRUE(label);
    RECT before {};
    ::GetWindowRect(label, &before);

    RECT outer {};
    ::GetWindowRect(window.handle(), &outer);
    // What Windows sends on a move to a monitor at 192 DPI: the new DPI and
    // the rectangle that keeps the window's logical size there.
    UINT dpi = 192;
    UINT now = shell::webview2::WindowDpi::of_this_system().of_window(window.handle());
    RECT suggested { outer.left, outer.top, outer.left + ::MulDiv(outer.right - outer.left, dpi, now),
        outer.top + ::MulDiv(outer.bottom - outer.top, dpi, now) };
    ::SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    RECT after {};
    ::GetWindowRect(label, &after);
    EXPECT_EQ(after.bottom - after.top, ::MulDiv(60, dpi, USER_DEFAULT_SCREEN_DPI))
        << "the line kept the height of the old scale";
    EXPECT_NE(after.bottom - after.top, before.bottom - before.top);
    RECT client {};
    ::GetClientRect(window.handle(), &client);
    EXPECT_EQ(after.right - after.left, client.right - 2 * ::MulDiv(24, dpi, USER_DEFAULT_SCREEN_DPI));
}

TEST(webview2_app, without_a_runtime_it_ends_with_the_error_line_and_no_window)
{
    StartOutcome outcome = start_the_app(true);
    ASSERT_TRUE(outcome.ended) << "still running after 60 seconds";
    EXPECT_NE(outcome.exit_code, 0u);
    EXPECT_TRUE(outcome.error_stream.starts_with("error while running HOLLOWMERE Companion: "))
        << outcome.error_stream;
    EXPECT_NE(outcome.error_stream.find("WebView2"), std::string::npos) << outcome.error_stream;
    EXPECT_FALSE(outcome.showed_a_window);
    EXPECT_TRUE(outcome.message_box_text.empty());
}

TEST(webview2_app, without_an_error_stream_it_says_so_in_a_message_box)
{
    StartOutcome outcome = start_the_app(false);
    ASSERT_TRUE(outcome.ended) << "still running after 60 seconds";
    EXPECT_NE(outcome.exit_code, 0u);
    std::string text = platform::win32::narrow(outcome.message_box_text);
    EXPECT_NE(text.find("error while running HOLLOWMERE Companion: "), std::string::npos) << text;
    EXPECT_NE(text.find("WebView2 Runtime"), std::string::npos) << text;
    EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos) << text;
}

namespace {

// Runs this test program with a filter, started as a shortcut with the given
// "Run:" setting starts a program (STARTUPINFO's show state); its exit code
// and output.
struct ChildRun {
    DWORD exit_code = 1;
    std::string output;
};

ChildRun run_this_test_started_with(WORD show_state, const std::string& filter)
{
    ChildRun run;
    SECURITY_ATTRIBUTES inherit { sizeof(inherit), nullptr, TRUE };
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0))
        return run;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    UniqueHandle reader(read_end);
    UniqueHandle writer(write_end);

    STARTUPINFOW startup { sizeof(startup) };
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = show_state;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    PROCESS_INFORMATION info {};
    std::wstring command = L"\"" + beside_this_test("webview2_shell_test.exe").wstring()
        + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + platform::win32::widen(filter);
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return run;
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    writer.reset();
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(reader.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
        run.output.append(buffer, got);
    ::WaitForSingleObject(process.get(), 60000);
    ::GetExitCodeProcess(process.get(), &run.exit_code);
    return run;
}

}

// Run in a process of its own by the next test: the first window a program
// shows is the one the start-up information applies to.
TEST(webview2_window, DISABLED_shows_as_it_was_started)
{
    auto expected = platform::env("HOLLOWMERE_TEST_EXPECT_SHOWN");
    ASSERT_TRUE(expected) << "run by shows_normal_or_minimized_never_maximized";
    shell::webview2::enable_per_monitor_dpi();
    auto made = shell::webview2::MainWindow::create(main_window_spec(), {});
    ASSERT_TRUE(made) << made.error();
    auto& window = **made;
    RECT before = window.client_rect();
    window.show();
    HWND hwnd = window.handle();
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    EXPECT_FALSE(::IsZoomed(hwnd));
    EXPECT_EQ(::IsIconic(hwnd) != FALSE, *expected == "minimized");
    if (*expected == "normal") {
        RECT after = window.client_rect();
        EXPECT_EQ(after.right, before.right);
        EXPECT_EQ(after.bottom, before.bottom);
    }
}

TEST(webview2_window, shows_normal_or_minimized_never_maximized)
{
    // A shortcut's "Run:" setting arrives as the start-up show state.
    const struct {
        WORD show_state;
        const char* shown;
    } cases[] = {
        { SW_SHOWMAXIMIZED, "normal" },
        { SW_SHOWNORMAL, "normal" },
        { SW_HIDE, "normal" },
        { SW_SHOWMINNOACTIVE, "minimized" },
        { SW_SHOWMINIMIZED, "minimized" },
        { SW_MINIMIZE, "minimized" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.show_state));
        test::ScopedEnv env;
        env.set("HOLLOWMERE_TEST_EXPECT_SHOWN", c.shown);
        ChildRun child = run_this_test_started_with(c.show_state, "webview2_window.DISABLED_shows_as_it_was_started");
        EXPECT_EQ(child.exit_code, 0u) << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

// The program file copied somewhere alone (to the Desktop, say): the start
// fails for want of WebView2Loader.dll, and the player is told that, not to
// install the WebView2 Runtime.
TEST(webview2_app, alone_without_its_loader_it_names_the_file_and_says_to_reinstall)
{
    test::TempDir desktop;
    fs::copy_file(beside_this_test("HollowmereCompanion.exe"), desktop.path() / "HollowmereCompanion.exe");
    const fs::path program = desktop.path() / "HollowmereCompanion.exe";

    StartOutcome with_stream = start_the_app(true, program);
    ASSERT_TRUE(with_stream.ended) << "still running after 60 seconds";
    EXPECT_NE(with_stream.exit_code, 0u);
    const std::string& line = with_stream.error_stream;
    EXPECT_TRUE(line.starts_with("error while running HOLLOWMERE Companion: WebView2Loader.dll is missing from "))
        << line;
    EXPECT_NE(line.find(platform::path_utf8(desktop.path())), std::string::npos) << line;
    EXPECT_NE(line.find("reinstall HOLLOWMERE Companion with its installer"), std::string::npos) << line;
    EXPECT_EQ(line.find("Runtime"), std::string::npos) << line;
    EXPECT_FALSE(with_stream.showed_a_window);

    StartOutcome from_explorer = start_the_app(false, program);
    ASSERT_TRUE(from_explorer.ended) << "still running after 60 seconds";
    EXPECT_NE(from_explorer.exit_code, 0u);
    std::string text = platform::win32::narrow(from_explorer.message_box_text);
    EXPECT_NE(text.find("WebView2Loader.dll is missing"), std::string::npos) << text;
    EXPECT_NE(text.find("installer"), std::string::npos) << text;
    EXPECT_EQ(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos) << text;
}

// bcrypt.dll is not one of the DLLs Windows always takes from System32: a
// copy dropped beside the program (in a Downloads folder, say) would be
// loaded in its place if the program imported it. Wine prefers its own
// bcrypt.dll unless told otherwise; told to prefer a native one, it then
// searches as Windows does.
TEST(webview2_app, a_dll_planted_beside_it_is_not_loaded)
{
    test::TempDir downloads;
    for (const char* name : { "HollowmereCompanion.exe", "WebView2Loader.dll" })
        fs::copy_file(beside_this_test(name), downloads.path() / name);
    fs::copy_file(beside_this_test("planted/hollowmere-planted.dll"), downloads.path() / "bcrypt.dll");
    const fs::path marker = downloads.path() / "planted-dll-was-loaded";
    test::ScopedEnv env;
    env.set("HOLLOWMERE_TEST_PLANTED_MARKER", platform::path_utf8(marker));
    env.set("WINEDLLOVERRIDES", "mscoree,mshtml=;bcrypt=n,b");

    StartOutcome outcome = start_the_app(true, downloads.path() / "HollowmereCompanion.exe");
    ASSERT_TRUE(outcome.ended) << "still running after 60 seconds";
    // It got as far as looking for the runtime, which Wine does not have.
    EXPECT_TRUE(outcome.error_stream.starts_with("error while running HOLLOWMERE Companion: the Microsoft Edge"))
        << outcome.error_stream;
    EXPECT_FALSE(fs::exists(marker));
}
