// The Windows window's whole conversation with its webview, under Wine: the
// real HollowmereCompanion.exe, copied beside the stand-in runtime
// (tests/win32/webview2_standin), which plays the page and the browser from
// a step file and writes down every call the app made. What only a real
// WebView2 Runtime shows is on the README's manual check list.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/sha256.hpp"
#include "platform/win32/win32_util.hpp"
#include "support/sandbox.hpp"

using namespace hm;
using namespace std::chrono_literals;
using hm::platform::win32::UniqueHandle;
namespace fs = std::filesystem;

namespace {

const std::string page_origin = "https://app.hollowmere.invalid";

fs::path beside_this_test(const fs::path& name)
{
    auto self = platform::running_executable();
    return self ? self->parent_path() / name : name;
}

// What one start of the app did.
struct AppRun {
    bool ended = false;
    DWORD exit_code = 0;
    std::string error_stream;
    std::vector<Json> lines;
    double seconds = 0;

    std::vector<size_t> calls(std::string_view name) const
    {
        std::vector<size_t> found;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].value("call", "") == name)
                found.push_back(i);
        }
        return found;
    }
    std::vector<size_t> events(std::string_view name) const
    {
        std::vector<size_t> found;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].value("event", "") == name)
                found.push_back(i);
        }
        return found;
    }
    std::optional<size_t> first_call(std::string_view name) const
    {
        auto found = calls(name);
        return found.empty() ? std::nullopt : std::optional(found.front());
    }
    const Json* response(std::string_view uri) const
    {
        for (size_t i : events("response")) {
            if (lines[i].value("uri", "") == uri)
                return &lines[i];
        }
        return nullptr;
    }
    std::string dump() const
    {
        std::string out;
        for (const auto& line : lines)
            out += line.dump() + "\n";
        return out + error_stream;
    }
};

// How the app answered call `id`: its status (0 ok, 1 error, 2 rejected),
// the reply's text and the token of the page it is for, read back from the
// script it ran in the page.
struct Settled {
    int status;
    std::string text;
    std::string page;
};

// The page token the calls of these tests carry unless they say otherwise.
const std::string first_page = "0123456789abcdef0123456789abcdef";

std::vector<Settled> settled(const AppRun& run, std::uint64_t id)
{
    std::vector<Settled> found;
    const std::string prefix = "window.__hollowmereNative.settle(" + std::to_string(id) + ", ";
    for (size_t i : run.calls("ExecuteScript")) {
        std::string script = run.lines[i].value("script", "");
        if (!script.starts_with(prefix) || !script.ends_with(");"))
            continue;
        std::string rest = script.substr(prefix.size(), script.size() - prefix.size() - 2);
        int status = rest[0] - '0';
        // The reply and the page token travel as JSON string literals; the
        // token is the last argument and never holds a quote.
        size_t token_at = rest.rfind(", \"");
        if (token_at == std::string::npos || token_at < 3)
            continue;
        Json text = Json::parse(rest.substr(3, token_at - 3), nullptr, false);
        Json page = Json::parse(rest.substr(token_at + 2), nullptr, false);
        found.push_back({ status, text.is_string() ? text.get<std::string>() : "<not a string literal>",
            page.is_string() ? page.get<std::string>() : "<not a string literal>" });
    }
    return found;
}

std::string call_message(std::uint64_t id, const std::string& cmd, const Json& args,
    const std::string& page = first_page)
{
    return Json { { "id", id }, { "page", page }, { "cmd", cmd }, { "args", args } }.dump();
}

// Starts a copy of HollowmereCompanion.exe beside the stand-in with the
// steps; waits for it to end.
// `watch`, when given, is called with the app's process id every tenth of a
// second while it runs.
AppRun run_app(const fs::path& sandbox, const Json& step_file, bool with_steps = true,
    const std::function<void(DWORD)>& watch = nullptr, bool with_error_stream = true)
{
    static int runs = 0;
    fs::path folder = sandbox / ("run-" + std::to_string(++runs));
    fs::create_directories(folder);
    fs::copy_file(beside_this_test("HollowmereCompanion.exe"), folder / "HollowmereCompanion.exe");
    fs::copy_file(beside_this_test("webview2-standin/WebView2Loader.dll"), folder / "WebView2Loader.dll");
    test::write_file(folder / "steps.json", step_file.dump(2));

    test::ScopedEnv env;
    if (with_steps)
        env.set("HOLLOWMERE_WEBVIEW2_STANDIN", platform::path_utf8(folder / "steps.json"));
    else
        env.unset("HOLLOWMERE_WEBVIEW2_STANDIN");
    env.set("HOLLOWMERE_WEBVIEW2_STANDIN_LOG", platform::path_utf8(folder / "transcript.jsonl"));

    AppRun run;
    // The error stream goes to a file, not a pipe: a process that outlives
    // the app with the handle inherited (Wine's helpers start on demand)
    // would keep a pipe open, and reading it would never end. Such a process
    // keeps the file open too, so it lies beside the test, not in the
    // sandbox, which must be removable when the test ends.
    const fs::path error_file
        = beside_this_test("webview2-standin/error-streams/run-" + std::to_string(runs) + ".txt");
    fs::create_directories(error_file.parent_path());
    SECURITY_ATTRIBUTES inherit { sizeof(inherit), nullptr, TRUE };
    UniqueHandle error_stream(::CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!error_stream.valid())
        return run;
    STARTUPINFOW startup { sizeof(startup) };
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Without an error stream the app shows its start-up error in a message
    // box, which the stand-in writes down and closes.
    startup.hStdError = with_error_stream ? error_stream.get() : nullptr;
    PROCESS_INFORMATION info {};
    std::wstring command = L"\"" + (folder / "HollowmereCompanion.exe").wstring() + L"\"";
    auto began = std::chrono::steady_clock::now();
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
            &info))
        return run;
    error_stream.reset();
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    // Only a guard against a hang: a run takes a few seconds.
    auto deadline = began + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::WaitForSingleObject(process.get(), 100) == WAIT_OBJECT_0) {
            run.ended = true;
            ::GetExitCodeProcess(process.get(), &run.exit_code);
            break;
        }
        if (watch)
            watch(info.dwProcessId);
    }
    if (!run.ended)
        ::TerminateProcess(process.get(), 99);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    run.error_stream = test::read_file(error_file);

    std::string transcript = fs::exists(folder / "transcript.jsonl") ? test::read_file(folder / "transcript.jsonl") : "";
    size_t at = 0;
    while (at < transcript.size()) {
        size_t end = transcript.find('\n', at);
        if (end == std::string::npos)
            end = transcript.size();
        Json line = Json::parse(transcript.substr(at, end - at), nullptr, false);
        run.lines.push_back(line.is_discarded() ? Json { { "unreadable", transcript.substr(at, end - at) } } : line);
        at = end + 1;
    }
    std::printf("[ stand-in ] a start of the app took %.1f s under the stand-in\n", run.seconds);
    return run;
}

Json compare(std::uint64_t id, const std::string& page = first_page)
{
    return call_message(id, "compare_builds", { { "player", "5" }, { "server", 5 } }, page);
}

// The page's files as the build embedded them.
fs::path page_file(const std::string& relative) { return beside_this_test("page") / platform::path_from_utf8(relative); }

std::string first_asset(const std::string& extension)
{
    for (const auto& entry : fs::directory_iterator(beside_this_test("page/assets"))) {
        if (entry.path().extension() == extension)
            return "assets/" + platform::path_utf8(entry.path().filename());
    }
    return {};
}

std::string sha256_of(const fs::path& file)
{
    std::string bytes = test::read_file(file);
    platform::Sha256 hash;
    hash.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    std::string hex;
    char pair[3];
    for (auto byte : hash.finish()) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

// One start, from the first document to closing the window, read by the
// tests below.
class StartJourney : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_sandbox = new test::TempDir();
        s_script = first_asset(".js");
        s_style = first_asset(".css");
        Json steps = Json::array({
            { { "wait", { { "call", "Navigate" } } }, { "timeout_ms", 30000 } },
            { { "request", "{origin}/index.html" } },
            { { "request", "{origin}/" + s_script } },
            { { "request", "{origin}/" + s_style } },
            { { "request", "{origin}/assets/no-such-file.js" } },
            { { "request", "https://elsewhere.example/index.html" } },
            { { "navigate", "https://elsewhere.example/" } },
            { { "navigate", "{origin}.elsewhere.example/index.html" } },
            { { "new_window", "https://elsewhere.example/popup" } },
            { { "new_window", "{origin}/index.html" } },
            { { "post", call_message(1, "compare_builds", { { "player", "17020311" }, { "server", 17020311 } }) } },
            { { "wait", { { "settle", 1 } } }, { "timeout_ms", 10000 } },
            { { "post", call_message(2, "local_state", { { "gameDir", non_ascii_folder() } }) } },
            { { "wait", { { "settle", 2 } } }, { "timeout_ms", 30000 } },
            { { "post", call_message(3, "no_such_command", Json::object()) } },
            { { "wait", { { "settle", 3 } } }, { "timeout_ms", 10000 } },
            { { "post", call_message(4, "compare_builds", { { "player", "1" }, { "server", 2 } }) },
                { "source", "https://elsewhere.example/index.html" } },
            { { "post", "this is not JSON" } },
            { { "post", "{\"cmd\": \"compare_builds\", \"args\": {}}" } },
            { { "post", call_message(5, "compare_builds", { { "player", "2" }, { "server", 1 } }) } },
            { { "wait", { { "settle", 5 } } }, { "timeout_ms", 10000 } },
            { { "close", true } },
        });
        s_run = new AppRun(run_app(s_sandbox->path(), Json { { "steps", steps } }));
        // The bridge's page test runs the script this start registered.
        fs::path kept = beside_this_test("webview2-standin/transcripts/start.jsonl");
        fs::create_directories(kept.parent_path());
        std::string text;
        for (const auto& line : s_run->lines)
            text += line.dump() + "\n";
        test::write_file(kept, text);
    }
    static void TearDownTestSuite()
    {
        delete s_run;
        delete s_sandbox;
    }
    static std::string non_ascii_folder() { return "C:\\Spiele\\\xc3\x9cnic\xc3\xb8" "de \xe5\xa2\x93\xe5\x9c\xb0 \xe2\x9c\x9d"; }

    const AppRun& run() const { return *s_run; }

    static inline test::TempDir* s_sandbox = nullptr;
    static inline AppRun* s_run = nullptr;
    static inline std::string s_script;
    static inline std::string s_style;
};

}

TEST_F(StartJourney, starts_in_order_with_everything_a_player_build_turns_off_kept_off)
{
    ASSERT_TRUE(run().ended) << run().dump();
    auto environment = run().first_call("CreateCoreWebView2EnvironmentWithOptions");
    auto controller = run().first_call("CreateCoreWebView2Controller");
    auto filter = run().first_call("AddWebResourceRequestedFilter");
    auto script = run().first_call("AddScriptToExecuteOnDocumentCreated");
    auto navigate = run().first_call("Navigate");
    auto visible = run().first_call("put_IsVisible");
    ASSERT_TRUE(environment && controller && filter && script && navigate && visible) << run().dump();

    const Json& created = run().lines[*environment];
    // The local application-data folder, as the system names it.
    EXPECT_TRUE(created["user_data_folder"].get<std::string>().ends_with("\\AppData\\Local\\example.hollowmere.companion"))
        << created.dump();
    EXPECT_TRUE(created["browser_arguments"].is_null()) << "no remote-debugging switch: " << created.dump();

    // Settings, handlers and the bridge are all in place before the first
    // document, and the window shows only once the webview is there.
    EXPECT_LT(*environment, *controller);
    EXPECT_LT(*script, *navigate);
    EXPECT_LT(*filter, *navigate);
    EXPECT_LT(*controller, *visible);
    EXPECT_EQ(run().lines[*navigate]["uri"], page_origin + "/index.html");
    EXPECT_EQ(run().lines[*filter]["uri"], page_origin + "/*");
    EXPECT_TRUE(run().lines[*visible]["value"].get<bool>());
    for (const char* handler : { "add_WebResourceRequested", "add_NavigationStarting", "add_FrameNavigationStarting",
             "add_NewWindowRequested", "add_WebMessageReceived" }) {
        auto added = run().first_call(handler);
        ASSERT_TRUE(added) << handler;
        EXPECT_LT(*added, *navigate) << handler;
    }

    // A Release build: none of the browser's own tools reach the player.
    const std::pair<const char*, bool> settings[] = {
        { "put_AreDevToolsEnabled", false },
        { "put_AreDefaultContextMenusEnabled", false },
        { "put_AreDefaultScriptDialogsEnabled", false },
        { "put_IsStatusBarEnabled", false },
        { "put_AreHostObjectsAllowed", false },
        { "put_IsZoomControlEnabled", false },
        { "put_AreBrowserAcceleratorKeysEnabled", false },
        { "put_IsPinchZoomEnabled", false },
    };
    for (const auto& [put, value] : settings) {
        auto puts = run().calls(put);
        ASSERT_FALSE(puts.empty()) << put << " never set";
        EXPECT_EQ(run().lines[puts.back()]["value"], value) << put;
        EXPECT_LT(puts.back(), *navigate) << put;
    }
    auto background = run().first_call("put_DefaultBackgroundColor");
    ASSERT_TRUE(background);
    EXPECT_EQ(run().lines[*background]["value"], (Json { { "a", 255 }, { "r", 27 }, { "g", 15 }, { "b", 42 } }));
    for (const auto& line : run().lines)
        EXPECT_FALSE(line.contains("hresult")) << "a call failed: " << line.dump();
}

TEST_F(StartJourney, serves_the_embedded_page_and_nothing_else)
{
    ASSERT_TRUE(run().ended) << run().dump();
    const std::string csp = "default-src 'self'; connect-src 'self'; img-src 'self' data: asset:; "
                            "font-src 'self' data:; style-src 'self' 'unsafe-inline'";
    struct Served {
        std::string path;
        std::string type;
    };
    const Served files[] = {
        { "index.html", "text/html" },
        { s_script, "text/javascript" },
        { s_style, "text/css" },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.path);
        const Json* response = run().response(page_origin + "/" + file.path);
        ASSERT_NE(response, nullptr) << run().dump();
        EXPECT_EQ((*response)["status"], 200);
        EXPECT_EQ((*response)["reason"], "OK");
        EXPECT_EQ((*response)["headers"]["Content-Type"], file.type);
        EXPECT_EQ((*response)["headers"]["Content-Security-Policy"], csp);
        EXPECT_EQ((*response)["body_size"], fs::file_size(page_file(file.path)));
        EXPECT_EQ((*response)["body_sha256"], sha256_of(page_file(file.path)));
    }

    const Json* missing = run().response(page_origin + "/assets/no-such-file.js");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ((*missing)["status"], 404);
    EXPECT_EQ((*missing)["body_size"], 0);

    const Json* elsewhere = run().response("https://elsewhere.example/index.html");
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_EQ((*elsewhere)["filtered_out"], true) << "another origin is not the app's to serve";

    // Neither another site nor a look-alike host is navigated to, and no
    // page opens a second window, not even one of the app's own.
    auto navigations = run().events("navigation");
    ASSERT_EQ(navigations.size(), 2u) << run().dump();
    for (size_t i : navigations)
        EXPECT_EQ(run().lines[i]["cancelled"], true) << run().lines[i].dump();
    auto windows = run().events("new_window");
    ASSERT_EQ(windows.size(), 2u);
    for (size_t i : windows)
        EXPECT_EQ(run().lines[i]["handled"], true) << run().lines[i].dump();
}

TEST_F(StartJourney, answers_calls_once_keeps_non_ascii_text_and_ignores_what_is_not_a_call)
{
    ASSERT_TRUE(run().ended) << run().dump();
    auto same = settled(run(), 1);
    ASSERT_EQ(same.size(), 1u) << run().dump();
    EXPECT_EQ(same[0].status, 0);
    EXPECT_EQ(same[0].text, "\"same\"");

    // The folder name comes back in the error exactly as it was sent.
    auto invalid = settled(run(), 2);
    ASSERT_EQ(invalid.size(), 1u) << run().dump();
    EXPECT_EQ(invalid[0].status, 1);
    Json error = Json::parse(invalid[0].text, nullptr, false);
    ASSERT_TRUE(error.is_object()) << invalid[0].text;
    EXPECT_EQ(error["kind"], "invalid_game_dir");
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(non_ascii_folder() + " is not a Graveyard Keeper 2 folder"))
        << error.dump();

    auto unknown = settled(run(), 3);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].status, 2) << "an unknown command is rejected as plain text";
    EXPECT_NE(unknown[0].text.find("no_such_command"), std::string::npos) << unknown[0].text;

    // A message from another origin, one that is not JSON and one without
    // an id get no answer; the next call is answered as before.
    EXPECT_TRUE(settled(run(), 4).empty()) << "a call from another origin was carried out";
    auto after = settled(run(), 5);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].text, "\"server_behind\"");
    EXPECT_TRUE(run().events("timeout").empty()) << run().dump();
    EXPECT_TRUE(run().events("step_error").empty()) << run().dump();
}

TEST_F(StartJourney, closing_the_window_closes_the_webview_first_and_ends_with_status_0)
{
    ASSERT_TRUE(run().ended) << run().dump();
    EXPECT_EQ(run().exit_code, 0u) << run().dump();
    EXPECT_TRUE(run().error_stream.empty()) << run().error_stream;
    auto closes = run().calls("Close");
    ASSERT_EQ(closes.size(), 1u) << run().dump();
    auto gone = run().events("host_window_destroyed");
    ASSERT_EQ(gone.size(), 1u) << run().dump();
    EXPECT_LT(closes[0], gone[0]) << "the window went before its webview was closed";
    // Nothing is asked of the webview after it was closed.
    for (size_t i = closes[0] + 1; i < run().lines.size(); ++i)
        EXPECT_FALSE(run().lines[i].contains("call")) << run().lines[i].dump();
}

// Ids start at 1 in every document, and the runtime does not promise that a
// message of the page before arrives before the new document starts: every
// answer names the document that asked, by the token it sent.
TEST(webview2_standin, an_answer_is_tied_to_the_page_that_asked_even_when_it_arrives_after_a_new_document)
{
    test::TempDir sandbox;
    const std::string new_page = "fedcba9876543210fedcba9876543210";
    Json steps = Json::array({
        { { "wait", { { "call", "Navigate" } } }, { "timeout_ms", 30000 } },
        { { "sleep_ms", 300 } },
        { { "post", compare(1) } },
        { { "wait", { { "settle", 1 } } } },
        { { "navigate", "{origin}/index.html" } },
        { { "sleep_ms", 200 } },
        // The old page's second call is delivered after the new document
        // started, with the same id as the new page's first.
        { { "post", compare(2) } },
        { { "post", call_message(2, "compare_builds", { { "player", "6" }, { "server", 5 } }, new_page) } },
        { { "wait", { { "settle", 2 } } } },
        { { "sleep_ms", 300 } },
        { { "close", true } },
    });
    AppRun run = run_app(sandbox.path(), Json { { "steps", steps } });
    ASSERT_TRUE(run.ended) << run.dump();
    EXPECT_EQ(run.exit_code, 0u) << run.dump();
    auto navigations = run.events("navigation");
    ASSERT_EQ(navigations.size(), 1u) << run.dump();
    EXPECT_EQ(run.lines[navigations[0]]["cancelled"], false) << "the app's own page is allowed";

    auto first = settled(run, 1);
    ASSERT_EQ(first.size(), 1u) << run.dump();
    EXPECT_EQ(first[0].page, first_page) << "the old page's answer went to another page";
    auto second = settled(run, 2);
    ASSERT_EQ(second.size(), 2u) << run.dump();
    for (const auto& answer : second) {
        SCOPED_TRACE(answer.page);
        EXPECT_EQ(answer.text, answer.page == first_page ? "\"same\"" : "\"server_behind\"")
            << "an answer was handed to the page that did not ask";
    }
    EXPECT_NE(second[0].page, second[1].page);
}

TEST(webview2_standin, without_a_step_file_the_runtime_does_not_start_and_the_app_says_so)
{
    test::TempDir sandbox;
    AppRun run = run_app(sandbox.path(), Json { { "steps", Json::array() } }, false);
    ASSERT_TRUE(run.ended) << run.dump();
    EXPECT_NE(run.exit_code, 0u);
    EXPECT_TRUE(run.error_stream.starts_with("error while running HOLLOWMERE Companion: the WebView2 Runtime could "
                                             "not be started: "))
        << run.error_stream;
    EXPECT_NE(run.error_stream.find("0x800700CB"), std::string::npos) << run.error_stream;
    auto created = run.first_call("CreateCoreWebView2EnvironmentWithOptions");
    ASSERT_TRUE(created) << run.dump();
    EXPECT_EQ(run.lines[*created]["hresult"], "0x800700CB");
    EXPECT_FALSE(run.first_call("CreateCoreWebView2Controller"));
}

namespace {

// The texts of the static controls in the process's windows: what the
// window says in place of its page.
BOOL CALLBACK collect_static_text(HWND hwnd, LPARAM texts_ptr)
{
    wchar_t class_name[32] = {};
    ::GetClassNameW(hwnd, class_name, 32);
    if (std::wstring(class_name) == L"Static" && ::IsWindowVisible(hwnd)) {
        wchar_t text[512] = {};
        ::GetWindowTextW(hwnd, text, 512);
        reinterpret_cast<std::set<std::string>*>(texts_ptr)->insert(platform::win32::narrow(text));
    }
    return TRUE;
}

struct WindowTexts {
    DWORD process;
    std::set<std::string>* texts;
};

BOOL CALLBACK collect_window_texts(HWND hwnd, LPARAM search_ptr)
{
    auto* search = reinterpret_cast<WindowTexts*>(search_ptr);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    if (owner == search->process)
        ::EnumChildWindows(hwnd, &collect_static_text, reinterpret_cast<LPARAM>(search->texts));
    return TRUE;
}

// The calls after line `from` whose names are among `names`.
size_t count_calls_after(const AppRun& run, size_t from, std::initializer_list<std::string_view> names)
{
    size_t count = 0;
    for (size_t i = from + 1; i < run.lines.size(); ++i) {
        for (auto name : names)
            count += run.lines[i].value("call", "") == name;
    }
    return count;
}

}

TEST(webview2_recovery, a_renderer_that_exited_is_reloaded_and_one_hang_report_is_no_reason_to_act)
{
    test::TempDir sandbox;
    fs::path game = sandbox.path() / "Graveyard Keeper 2";
    test::make_game_with_loader(game);
    const std::string second_page = "22222222222222222222222222222222";
    Json steps = Json::array({
        { { "wait", { { "call", "Navigate" } } }, { "timeout_ms", 30000 } },
        // A page posts once its document is there.
        { { "sleep_ms", 300 } },
        { { "post", compare(1) } },
        { { "wait", { { "settle", 1 } } } },
        { { "fail", "render_process_unresponsive" } },
        { { "sleep_ms", 500 } },
        // A call still at work when the renderer goes is answered to the
        // page that asked, which is gone: never to the one that replaces it.
        { { "post", call_message(2, "local_state", { { "gameDir", platform::path_utf8(game) } }) } },
        { { "fail", "render_process_exited" } },
        { { "wait", { { "call", { "Reload", "Navigate" } } } }, { "timeout_ms", 10000 } },
        { { "post", compare(1, second_page) } },
        { { "wait", { { "settle", 1 } } } },
        { { "wait", { { "settle", 2 } } }, { "timeout_ms", 30000 } },
        // Failures of other processes come back by themselves.
        { { "fail", "gpu_process_exited" } },
        { { "fail", "utility_process_exited" } },
        { { "fail", "frame_render_process_exited" } },
        { { "sleep_ms", 500 } },
        { { "close", true } },
    });
    AppRun run = run_app(sandbox.path(), Json { { "steps", steps } });
    ASSERT_TRUE(run.ended) << run.dump();
    EXPECT_EQ(run.exit_code, 0u) << run.dump();
    EXPECT_TRUE(run.events("timeout").empty()) << run.dump();

    auto failures = run.events("process_failed");
    ASSERT_EQ(failures.size(), 5u) << run.dump();
    auto reloads = [&](size_t from, size_t to) {
        size_t count = 0;
        for (size_t i = from; i < to; ++i)
            count += run.lines[i].value("call", "") == "Reload" || run.lines[i].value("call", "") == "Navigate";
        return count;
    };
    EXPECT_EQ(reloads(failures[0], failures[1]), 0u) << "a single hang report reloaded the page";
    EXPECT_EQ(reloads(failures[1], failures[2]), 1u) << "the exited renderer's page was not loaded again";
    EXPECT_EQ(reloads(failures[2], run.lines.size()), 0u) << "another process's failure reloaded the page";
    EXPECT_TRUE(run.calls("GetProcessInfos").empty()) << "a renderer was ended for one hang report";

    auto answers = settled(run, 1);
    ASSERT_EQ(answers.size(), 2u) << run.dump();
    EXPECT_EQ(answers[0].page, first_page);
    EXPECT_EQ(answers[1].page, second_page);
    auto lost = settled(run, 2);
    ASSERT_EQ(lost.size(), 1u) << run.dump();
    EXPECT_EQ(lost[0].page, first_page) << "an answer went to the page that replaced its caller";
}

// A renderer that hangs is reported again and again, at a spacing that
// differs between runtimes. Whatever the spacing, the page comes back within
// about half a minute: in a fresh renderer (the hung one is ended, and its
// exit reloads the page), or by a reload where the runtime cannot list its
// processes.
TEST(webview2_recovery, a_hang_that_goes_on_is_ended_whatever_the_spacing_of_its_reports)
{
    const struct {
        int every_ms;
        int times;
        bool lists_processes;
    } cases[] = {
        { 5000, 5, true },
        { 15000, 3, false },
        { 30000, 2, true },
    };
    test::TempDir sandbox;
    for (const auto& c : cases) {
        SCOPED_TRACE("a report every " + std::to_string(c.every_ms) + " ms");
        Json file {
            { "steps", Json::array({
                           { { "wait", { { "call", "Navigate" } } }, { "timeout_ms", 30000 } },
                           { { "sleep_ms", 300 } },
                           { { "fail", "render_process_unresponsive" }, { "every_ms", c.every_ms }, { "times", c.times } },
                           { { "wait", { { "call", { "Reload", "Navigate" } } } }, { "timeout_ms", 20000 } },
                           { { "close", true } },
                       }) },
        };
        if (!c.lists_processes)
            file["interfaces"] = { { "ICoreWebView2Environment8", false } };
        AppRun run = run_app(sandbox.path(), file);
        ASSERT_TRUE(run.ended) << run.dump();
        EXPECT_EQ(run.exit_code, 0u) << run.dump();
        EXPECT_TRUE(run.events("timeout").empty()) << "the page never came back: " << run.dump();
        ASSERT_EQ(run.events("process_failed").size(), static_cast<size_t>(c.times) + (c.lists_processes ? 1 : 0))
            << run.dump();
        auto reloads = run.calls("Reload");
        ASSERT_EQ(reloads.size(), 1u) << run.dump();
        // Never on the first report (the time between the reports decides,
        // so a busy machine may bring it one report early).
        EXPECT_GT(reloads[0], run.events("process_failed")[1]) << run.dump();
        auto exited = run.events("process_exited");
        if (c.lists_processes) {
            // The renderer, and nothing else, was ended: its exit reloaded.
            ASSERT_EQ(exited.size(), 1u) << run.dump();
            EXPECT_EQ(run.lines[exited[0]]["kind"], "renderer");
            EXPECT_LT(exited[0], reloads[0]);
        } else {
            EXPECT_TRUE(exited.empty()) << run.dump();
            EXPECT_EQ(run.events("interface_withheld").empty(), false);
        }
    }
}

TEST(webview2_recovery, a_browser_process_that_exited_is_replaced_by_a_new_webview_with_the_same_setup)
{
    test::TempDir sandbox;
    Json steps = Json::array({
        { { "wait", { { "call", "Navigate" } } }, { "timeout_ms", 30000 } },
        // A page posts once its document is there.
        { { "sleep_ms", 300 } },
        { { "post", compare(1) } },
        { { "wait", { { "settle", 1 } } } },
        { { "fail", "browser_process_exited" } },
        { { "wait", { { "call", "Navigate" } } }, { "timeout_ms", 30000 } },
        { { "sleep_ms", 300 } },
        { { "post", compare(2) } },
        { { "wait", { { "settle", 2 } } } },
        { { "close", true } },
    });
    AppRun run = run_app(sandbox.path(), Json { { "steps", steps } });
    ASSERT_TRUE(run.ended) << run.dump();
    EXPECT_EQ(run.exit_code, 0u) << run.dump();
    EXPECT_TRUE(run.events("timeout").empty()) << run.dump();
    auto failed = run.events("process_failed");
    ASSERT_EQ(failed.size(), 1u);

    // Everything the first webview was given, the second is given again, in
    // the same order and with the same values.
    auto setup = [&](size_t from, size_t to) {
        std::vector<std::string> calls;
        for (size_t i = from; i < to; ++i) {
            const Json& line = run.lines[i];
            std::string name = line.value("call", "");
            if (name.empty() || name == "ExecuteScript" || name == "CreateWebResourceResponse" || name == "MoveFocus"
                || name.starts_with("get_") || name == "put_Bounds" || name == "put_IsVisible"
                || name == "NotifyParentWindowPositionChanged")
                continue;
            Json kept = line;
            kept.erase("hresult");
            calls.push_back(kept.dump());
        }
        return calls;
    };
    auto environments = run.calls("CreateCoreWebView2EnvironmentWithOptions");
    ASSERT_EQ(environments.size(), 2u) << run.dump();
    EXPECT_GT(environments[1], failed[0]);
    auto navigations = run.calls("Navigate");
    ASSERT_EQ(navigations.size(), 2u) << run.dump();
    auto first = setup(environments[0], navigations[0] + 1);
    auto second = setup(environments[1], navigations[1] + 1);
    EXPECT_EQ(first, second);
    auto controllers = run.calls("CreateCoreWebView2Controller");
    ASSERT_EQ(controllers.size(), 2u);
    bool shown = false;
    for (size_t i : run.calls("put_IsVisible"))
        shown |= i > controllers[1] && i < navigations[1] && run.lines[i]["value"] == true;
    EXPECT_TRUE(shown) << "the new webview is not shown";

    // The old webview is let go, never asked for anything after it failed
    // (it would answer that it is closed).
    for (size_t i = failed[0]; i < environments[1]; ++i)
        EXPECT_FALSE(run.lines[i].contains("hresult")) << run.lines[i].dump();
    EXPECT_EQ(settled(run, 1).size(), 1u);
    EXPECT_EQ(settled(run, 2).size(), 1u) << run.dump();
}

TEST(webview2_recovery, three_failures_within_a_minute_stop_the_reloading_and_the_window_says_so)
{
    test::TempDir sandbox;
    Json steps = Json::array({
        { { "wait", { { "call", "Navigate" } } }, { "timeout_ms", 30000 } },
        { { "fail", "render_process_exited" } },
        { { "wait", { { "call", "Reload" } } }, { "timeout_ms", 10000 } },
        { { "fail", "render_process_exited" } },
        { { "wait", { { "call", "Reload" } } }, { "timeout_ms", 10000 } },
        { { "fail", "render_process_exited" } },
        { { "wait", { { "call", { "Reload", "Navigate" } } } }, { "timeout_ms", 3000 } },
        { { "close", true } },
    });
    std::set<std::string> texts;
    AppRun run = run_app(sandbox.path(), Json { { "steps", steps } }, true, [&](DWORD process) {
        WindowTexts search { process, &texts };
        ::EnumWindows(&collect_window_texts, reinterpret_cast<LPARAM>(&search));
    });
    ASSERT_TRUE(run.ended) << run.dump();
    EXPECT_EQ(run.exit_code, 0u) << run.dump();
    EXPECT_EQ(run.calls("Reload").size(), 2u) << run.dump();
    auto timeouts = run.events("timeout");
    ASSERT_EQ(timeouts.size(), 1u) << run.dump();
    EXPECT_EQ(run.lines[timeouts[0]]["step"], 6) << "the page was loaded a third time";
    auto failed = run.events("process_failed");
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_GE(count_calls_after(run, failed[2], { "put_IsVisible" }), 1u) << "the failed page stays in view";
    bool said = false;
    for (const auto& text : texts)
        said |= text.find("keeps failing") != std::string::npos && text.find("HOLLOWMERE Companion") != std::string::npos;
    EXPECT_TRUE(said) << "the window does not say that the page keeps failing";
}

TEST(webview2_standin, a_runtime_that_fails_to_start_is_reported_with_its_code)
{
    // The stand-in's faults, used here on environment creation: the
    // completion handler hears the failure, as from a runtime that exists
    // but cannot start.
    test::TempDir sandbox;
    Json file {
        { "steps", Json::array() },
        { "faults", { { "CreateCoreWebView2EnvironmentWithOptions",
                        { { "hresult", "0x80070005" }, { "times", 1 }, { "in", "completion" } } } } },
    };
    AppRun run = run_app(sandbox.path(), file);
    ASSERT_TRUE(run.ended) << run.dump();
    EXPECT_NE(run.exit_code, 0u);
    EXPECT_TRUE(run.error_stream.starts_with("error while running HOLLOWMERE Companion: the WebView2 Runtime could "
                                             "not be started: "))
        << run.error_stream;
    EXPECT_NE(run.error_stream.find("0x80070005"), std::string::npos) << run.error_stream;
    auto created = run.first_call("CreateCoreWebView2EnvironmentWithOptions");
    ASSERT_TRUE(created);
    EXPECT_EQ(run.lines[*created]["hresult"], "0x80070005");
}

namespace {

// A file for run_app: the steps, and `call` failing with `hresult` the first
// `times` times (every time when 0), in its completion handler or at once.
Json failing(const std::string& call, const std::string& hresult, int times, bool in_completion, Json steps)
{
    Json fault { { "hresult", hresult }, { "in", in_completion ? "completion" : "return" } };
    if (times > 0)
        fault["times"] = times;
    return Json { { "steps", std::move(steps) }, { "faults", { { call, fault } } } };
}

Json open_then_close()
{
    return Json::array({
        { { "wait", { { "call", "Navigate" } } }, { "timeout_ms", 30000 } },
        { { "close", true } },
    });
}

}

// A player build never runs without one of its safety settings or handlers:
// one the runtime refuses ends the start with the start-up error, before the
// page is opened or the window shown.
TEST(webview2_standin, a_safety_setting_or_handler_that_cannot_be_applied_fails_the_start)
{
    const struct {
        const char* call;
        const char* named;
    } cases[] = {
        { "put_AreDevToolsEnabled", "the webview's developer tools setting could not be applied" },
        { "put_AreDefaultContextMenusEnabled", "the webview's context menu setting could not be applied" },
        { "put_AreDefaultScriptDialogsEnabled", "the webview's script dialogs setting could not be applied" },
        { "put_AreHostObjectsAllowed", "the webview's host objects setting could not be applied" },
        { "put_AreBrowserAcceleratorKeysEnabled", "the webview's browser keys setting could not be applied" },
        { "add_WebResourceRequested", "the page could not be served" },
        { "add_NavigationStarting", "the webview's navigation handler could not be registered" },
        { "add_FrameNavigationStarting", "the webview's frame navigation handler could not be registered" },
        { "add_NewWindowRequested", "the webview's new window handler could not be registered" },
        { "add_WebMessageReceived", "the webview's web message handler could not be registered" },
    };
    test::TempDir sandbox;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        AppRun run = run_app(sandbox.path(), failing(c.call, "0x80004005", 0, false, open_then_close()));
        ASSERT_TRUE(run.ended) << run.dump();
        EXPECT_NE(run.exit_code, 0u);
        EXPECT_TRUE(run.error_stream.starts_with(std::string("error while running HOLLOWMERE Companion: ") + c.named))
            << run.error_stream;
        EXPECT_NE(run.error_stream.find("0x80004005"), std::string::npos) << run.error_stream;
        EXPECT_FALSE(run.first_call("Navigate")) << "the page was opened: " << run.dump();
        for (size_t i : run.calls("put_IsVisible"))
            EXPECT_EQ(run.lines[i]["value"], false) << "the webview was shown: " << run.dump();
    }
}

// A self-update's new copy starts while the old copy's browser may still hold
// the data folder. What the SDK advises to try again is tried again, from a
// new environment; what waiting cannot mend ends the start at once.
TEST(webview2_standin, a_start_that_fails_for_a_while_is_tried_again_from_a_new_environment)
{
    test::TempDir sandbox;
    const struct {
        const char* name;
        Json file;
        bool starts;
        size_t environments;
        size_t controllers;
        const char* error;
    } cases[] = {
        // The runtime could not start (E_FAIL), twice, then it could.
        { "environment E_FAIL twice",
            failing("CreateCoreWebView2EnvironmentWithOptions", "0x80004005", 2, true, open_then_close()), true, 3,
            1, "" },
        { "environment E_FAIL at once, twice",
            failing("CreateCoreWebView2EnvironmentWithOptions", "0x80004005", 2, false, open_then_close()), true,
            3, 1, "" },
        // A controller that failed is tried again, each time with a new
        // environment.
        { "controller failed twice",
            failing("CreateCoreWebView2Controller", "0x80004005", 2, true, open_then_close()), true, 3, 3, "" },
        // Options that differ from those of a browser still running on the
        // data folder (a self-update's old copy, which ends a moment later):
        // tried once more after the old copy ended, and only once.
        { "controller ERROR_INVALID_STATE once",
            failing("CreateCoreWebView2Controller", "0x8007139F", 1, true, open_then_close()), true, 2, 2, "" },
        { "controller ERROR_INVALID_STATE twice",
            failing("CreateCoreWebView2Controller", "0x8007139F", 2, true, open_then_close()), false, 2, 2,
            "the webview could not be created: " },
        // No access to the data folder: waiting does not mend it.
        { "environment E_ACCESSDENIED",
            failing("CreateCoreWebView2EnvironmentWithOptions", "0x80070005", 1, true, open_then_close()), false, 1,
            0, "the WebView2 Runtime could not be started: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppRun run = run_app(sandbox.path(), c.file);
        ASSERT_TRUE(run.ended) << run.dump();
        EXPECT_EQ(run.calls("CreateCoreWebView2EnvironmentWithOptions").size(), c.environments) << run.dump();
        EXPECT_EQ(run.calls("CreateCoreWebView2Controller").size(), c.controllers) << run.dump();
        if (c.starts) {
            EXPECT_EQ(run.exit_code, 0u) << run.dump();
            EXPECT_TRUE(run.error_stream.empty()) << run.error_stream;
            EXPECT_TRUE(run.first_call("Navigate")) << run.dump();
        } else {
            EXPECT_NE(run.exit_code, 0u);
            EXPECT_TRUE(run.error_stream.starts_with(std::string("error while running HOLLOWMERE Companion: ") + c.error))
                << run.error_stream;
        }
    }

    // A runtime that never starts is given up on after a few seconds, with
    // its own failure.
    AppRun never = run_app(sandbox.path(),
        failing("CreateCoreWebView2EnvironmentWithOptions", "0x80004005", 0, true, open_then_close()));
    ASSERT_TRUE(never.ended) << never.dump();
    EXPECT_NE(never.exit_code, 0u);
    EXPECT_GT(never.calls("CreateCoreWebView2EnvironmentWithOptions").size(), 2u) << never.dump();
    EXPECT_TRUE(never.error_stream.starts_with(
        "error while running HOLLOWMERE Companion: the WebView2 Runtime could not be started: "))
        << never.error_stream;
    EXPECT_NE(never.error_stream.find("0x80004005"), std::string::npos) << never.error_stream;
}

namespace {

bool this_process_is_elevated()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return false;
    UniqueHandle token(raw);
    TOKEN_ELEVATION elevation {};
    DWORD size = 0;
    return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)
        && elevation.TokenIsElevated != 0;
}

const std::string runtime_address = "https://developer.microsoft.com/microsoft-edge/webview2/";

}

// Each cause of a failed start has its own advice; installing the runtime is
// advised only where it is missing.
TEST(webview2_standin, a_start_that_fails_says_what_to_do_about_its_own_cause)
{
    // The app runs with this test's token.
    const bool elevated = this_process_is_elevated();
    const struct {
        const char* name;
        Json file;
        const char* starts;
        std::string advice;
        bool names_the_installer;
    } cases[] = {
        { "no runtime", failing("CreateCoreWebView2EnvironmentWithOptions", "0x80070002", 1, false, open_then_close()),
            "the Microsoft Edge WebView2 Runtime is not installed (error 0x80070002)", "install the Evergreen Runtime",
            true },
        { "access denied",
            failing("CreateCoreWebView2EnvironmentWithOptions", "0x80070005", 1, true, open_then_close()),
            "the WebView2 Runtime could not be started: ",
            elevated ? "normally, not with \"Run as administrator\"" : "Windows denied access to the webview's data folder",
            false },
        { "disk full", failing("CreateCoreWebView2EnvironmentWithOptions", "0x80070070", 1, true, open_then_close()),
            "the WebView2 Runtime could not be started: ", "is full. Free some space on it", false },
        { "a runtime without the browser-keys setting",
            Json { { "steps", open_then_close() }, { "interfaces", { { "ICoreWebView2Settings3", false } } } },
            "the webview's browser keys setting could not be applied: ", "is too old (it has no ICoreWebView2Settings3)",
            true },
    };
    test::TempDir sandbox;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppRun run = run_app(sandbox.path(), c.file);
        ASSERT_TRUE(run.ended) << run.dump();
        EXPECT_NE(run.exit_code, 0u);
        EXPECT_TRUE(run.error_stream.starts_with(std::string("error while running HOLLOWMERE Companion: ") + c.starts))
            << run.error_stream;
        EXPECT_NE(run.error_stream.find(c.advice), std::string::npos) << run.error_stream;
        EXPECT_EQ(run.error_stream.find(runtime_address) != std::string::npos, c.names_the_installer) << run.error_stream;
        EXPECT_FALSE(run.first_call("Navigate")) << run.dump();
    }

    // Without an error stream (started from Explorer) the same text is in a
    // message box; the stand-in writes it down.
    AppRun boxed = run_app(sandbox.path(),
        failing("CreateCoreWebView2EnvironmentWithOptions", "0x80070070", 1, true, open_then_close()), true, nullptr,
        false);
    ASSERT_TRUE(boxed.ended) << boxed.dump();
    EXPECT_NE(boxed.exit_code, 0u);
    auto shown = boxed.events("start_failure");
    ASSERT_EQ(shown.size(), 1u) << boxed.dump();
    std::string text = boxed.lines[shown[0]]["text"].get<std::string>();
    EXPECT_TRUE(text.starts_with("error while running HOLLOWMERE Companion: the WebView2 Runtime could not be started: "))
        << text;
    EXPECT_NE(text.find("is full. Free some space on it"), std::string::npos) << text;
    EXPECT_EQ(text.find(runtime_address), std::string::npos) << text;
}

TEST(webview2_standin, a_file_where_the_data_folder_belongs_is_named_in_the_error)
{
    test::TempDir sandbox;
    // Learns where the app keeps the webview's data from a first start.
    AppRun first = run_app(sandbox.path(),
        failing("CreateCoreWebView2EnvironmentWithOptions", "0x8007010B", 1, true, open_then_close()));
    auto created = first.first_call("CreateCoreWebView2EnvironmentWithOptions");
    ASSERT_TRUE(created) << first.dump();
    fs::path folder = platform::path_from_utf8(first.lines[*created]["user_data_folder"].get<std::string>());
    std::error_code ec;
    if (fs::exists(folder, ec))
        GTEST_SKIP() << platform::path_utf8(folder) << " exists already in this Wine prefix";
    EXPECT_EQ(first.error_stream.find("A file named"), std::string::npos) << first.error_stream;

    test::write_file(folder, "not a folder");
    struct Remove {
        fs::path path;
        ~Remove()
        {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove { folder };
    AppRun run = run_app(sandbox.path(),
        failing("CreateCoreWebView2EnvironmentWithOptions", "0x8007010B", 1, true, open_then_close()));
    ASSERT_TRUE(run.ended) << run.dump();
    EXPECT_NE(run.exit_code, 0u);
    EXPECT_NE(run.error_stream.find("A file named " + platform::path_utf8(folder)), std::string::npos)
        << run.error_stream;
    EXPECT_NE(run.error_stream.find("Move or rename that file"), std::string::npos) << run.error_stream;
    EXPECT_EQ(run.error_stream.find(runtime_address), std::string::npos) << run.error_stream;
}

// What the window needs only for looks or for recovery may be missing from
// an older runtime: the window starts without it and does what it can.
TEST(webview2_standin, missing_optional_interfaces_and_messages_that_are_not_strings_leave_the_window_working)
{
    test::TempDir sandbox;
    Json file {
        { "interfaces",
            { { "ICoreWebView2Controller2", false }, { "ICoreWebView2Settings5", false },
                { "ICoreWebView2Environment8", true } } },
        { "steps", Json::array({
                       { { "wait", { { "call", "Navigate" } } }, { "timeout_ms", 30000 } },
                       { { "sleep_ms", 300 } },
                       // A call posted as an object rather than as the text of one.
                       { { "post_json", { { "id", 1 }, { "page", first_page }, { "cmd", "compare_builds" },
                                            { "args", { { "player", "5" }, { "server", 5 } } } } } },
                       { { "post", compare(2) } },
                       { { "wait", { { "settle", 2 } } } },
                       { { "close", true } },
                   }) },
    };
    AppRun run = run_app(sandbox.path(), file);
    ASSERT_TRUE(run.ended) << run.dump();
    EXPECT_EQ(run.exit_code, 0u) << run.dump();
    EXPECT_TRUE(run.error_stream.empty()) << run.error_stream;
    EXPECT_TRUE(run.events("timeout").empty()) << run.dump();
    EXPECT_FALSE(run.first_call("put_DefaultBackgroundColor"));
    EXPECT_FALSE(run.first_call("put_IsPinchZoomEnabled"));
    std::set<std::string> withheld;
    for (size_t i : run.events("interface_withheld"))
        withheld.insert(run.lines[i]["interface"].get<std::string>());
    EXPECT_EQ(withheld, (std::set<std::string> { "ICoreWebView2Controller2", "ICoreWebView2Settings5" }));
    // The page's colour reached the runtime all the same, before its
    // environment was made.
    auto created = run.first_call("CreateCoreWebView2EnvironmentWithOptions");
    ASSERT_TRUE(created);
    EXPECT_EQ(run.lines[*created]["default_background_color"], "FF1B0F2A");
    EXPECT_TRUE(settled(run, 1).empty()) << "a message that is not a string was taken for a call";
    EXPECT_EQ(settled(run, 2).size(), 1u) << run.dump();
}

namespace {

struct AppWindowSearch {
    DWORD process;
    HWND found;
};

// The app's window while the stand-in is making its controller (the
// stand-in watches the window with a child of its own meanwhile).
BOOL CALLBACK find_window_making_a_controller(HWND hwnd, LPARAM search_ptr)
{
    auto* search = reinterpret_cast<AppWindowSearch*>(search_ptr);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    wchar_t class_name[64] = {};
    ::GetClassNameW(hwnd, class_name, 64);
    if (owner == search->process && std::wstring(class_name) == L"HollowmereCompanionWindow"
        && ::FindWindowExW(hwnd, nullptr, L"HollowmereWebView2StandInPending", nullptr)) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

}

// The runtime hands a controller still being made E_ABORT from inside
// DestroyWindow when its window goes: the start ends, saying so, and nothing
// is left waiting.
TEST(webview2_standin, a_window_closed_while_its_webview_is_made_ends_the_start_cleanly)
{
    test::TempDir sandbox;
    Json file { { "controller_delay_ms", 60000 }, { "steps", open_then_close() } };
    bool closed = false;
    AppRun run = run_app(sandbox.path(), file, true, [&](DWORD process) {
        if (closed)
            return;
        AppWindowSearch search { process, nullptr };
        ::EnumWindows(&find_window_making_a_controller, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            closed = true;
            ::PostMessageW(search.found, WM_CLOSE, 0, 0);
        }
    });
    ASSERT_TRUE(closed) << run.dump();
    ASSERT_TRUE(run.ended) << run.dump();
    EXPECT_EQ(run.events("controller_aborted").size(), 1u) << run.dump();
    EXPECT_EQ(run.calls("CreateCoreWebView2Controller").size(), 1u) << "tried again without a window: " << run.dump();
    EXPECT_FALSE(run.first_call("Navigate"));
    EXPECT_NE(run.error_stream.find("the window was closed before the webview was ready"), std::string::npos)
        << run.error_stream;
}
