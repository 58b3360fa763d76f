// The shell on the real WebKitGTK webview under a virtual display: a fixture
// page served from embedded assets drives the bridge from inside the page and
// reports back through a test command; a checker thread looks at the real X
// window meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "commands/progress_log.hpp"
#include "platform/process.hpp"
#include "service/service_commands.hpp"
#include "shell/embedded_page.hpp"
#include "shell/page_recovery.hpp"
#include "shell/shell.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace std::chrono_literals;
using hm::Json;
using hm::shell::EnvelopeError;

std::vector<unsigned char> gzip_of(std::string_view text)
{
    hm::test::TempDir dir;
    hm::test::write_file(dir.path() / "page" / "index.html", text);
    auto out = dir.path() / "page.cpp";
    auto result = hm::platform::run_captured("python3", { HOLLOWMERE_SOURCE_DIR "/tools/embed_assets.py", "--page",
        (dir.path() / "page").string(), "--output", out.string() });
    EXPECT_EQ(result->exit_code, 0) << result->err;
    // The generated source holds the bytes as octal escapes; read them back.
    std::string source = hm::test::read_file(out);
    std::vector<unsigned char> bytes;
    auto start = source.find("page_0[] =");
    auto end = source.find(';', start);
    for (auto i = source.find('\\', start); i < end; i = source.find('\\', i + 1))
        bytes.push_back(static_cast<unsigned char>(std::stoi(source.substr(i + 1, 3), nullptr, 8)));
    return bytes;
}

TEST(shell, embedded_files_inflate_and_carry_their_types)
{
    std::string page = "<!doctype html><p>caf\xc3\xa9</p>";
    auto packed = gzip_of(page);
    hm::shell::EmbeddedFile files[] = {
        { "index.html", packed },
        { "assets/app.js", packed },
        { "assets/broken.css", std::span<const unsigned char>(packed).first(packed.size() - 6) },
    };
    hm::shell::PageAssets assets(files);
    struct Case {
        std::string_view request;
        bool found;
        std::string_view mime;
    } cases[] = {
        { "/index.html", true, "text/html" },
        { "/", true, "text/html" },
        { "/index.html?x=1#top", true, "text/html" },
        { "assets/app.js", true, "text/javascript" },
        { "/assets/missing.js", false, "" },
        { "/assets/broken.css", false, "" }, // truncated gzip is refused, not served short
        { "/INDEX.HTML", false, "" },
    };
    for (const auto& c : cases) {
        auto served = assets.serve(c.request);
        ASSERT_EQ(served.has_value(), c.found) << c.request;
        if (served) {
            EXPECT_EQ(served->mime_type, c.mime) << c.request;
            EXPECT_EQ(served->bytes, page) << c.request;
        }
    }
    EXPECT_EQ(hm::shell::mime_type_for("fonts/x.WOFF2"), "font/woff2");
    EXPECT_EQ(hm::shell::mime_type_for("a/b.webp"), "image/webp");
    EXPECT_EQ(hm::shell::mime_type_for("a/b.unknown"), "application/octet-stream");
}

TEST(shell, envelopes_that_are_not_calls_are_refused)
{
    struct Case {
        std::string_view message;
        std::optional<std::uint64_t> id; // of the refusal; nullopt = dropped
    } refused[] = {
        { "not json", std::nullopt },
        { "[1,2]", std::nullopt },
        { R"({"cmd":"compare_builds"})", std::nullopt },
        { R"({"id":-1,"cmd":"x"})", std::nullopt },
        { R"({"id":1.5,"cmd":"x"})", std::nullopt },
        { R"({"id":4})", 4 },
        { R"({"id":5,"cmd":7})", 5 },
        { R"({"id":6,"cmd":"compare_builds","args":[1]})", 6 },
        { R"({"id":7,"cmd":"compare_builds","args":"x"})", 7 },
    };
    for (const auto& c : refused) {
        auto parsed = hm::shell::parse_envelope(c.message);
        auto* error = std::get_if<EnvelopeError>(&parsed);
        ASSERT_NE(error, nullptr) << c.message;
        EXPECT_EQ(error->id, c.id) << c.message;
    }
    auto parsed = hm::shell::parse_envelope(R"({"id":9,"cmd":"compare_builds","args":null})");
    auto* call = std::get_if<hm::shell::CallEnvelope>(&parsed);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->id, 9u);
    EXPECT_EQ(call->cmd, "compare_builds");
    EXPECT_EQ(call->args, Json::object());
}

TEST(shell, content_security_policy_has_the_five_directives_in_order)
{
    EXPECT_EQ(hm::shell::content_security_policy({}),
        "default-src 'self'; connect-src 'self'; img-src 'self' data: asset:; font-src 'self' data:; "
        "style-src 'self' 'unsafe-inline'");
    EXPECT_EQ(hm::shell::content_security_policy({ "ipc:", "http://ipc.localhost" }),
        "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' data: asset:; "
        "font-src 'self' data:; style-src 'self' 'unsafe-inline'");
}

hm::CommandEntry worker_command(std::function<hm::CommandResult(hm::Context&, const hm::Args&)> body,
    hm::RunsOn runs_on = hm::RunsOn::BlockingWorker)
{
    return hm::CommandEntry {
        .runs_on = runs_on,
        .locking = hm::Locking::None,
        .prepare = [body](hm::Context& ctx, const hm::Args& args) -> std::expected<hm::Work, hm::Rejection> {
            // Arguments are read here, on the calling thread, as real commands do.
            auto result = std::make_shared<hm::CommandResult>(body(ctx, args));
            return hm::Work([result] { return *result; });
        },
    };
}

// The window of the window tests: the embedded fixture page, served as the
// app serves its own, with a service that is never reached.
hm::shell::ShellConfig window_config(const std::string& title)
{
    return hm::shell::ShellConfig {
        .window = { .label = "main", .title = title, .width = 440, .height = 680,
            .background = { 0x1b, 0x0f, 0x2a }, .icon_pngs = {} },
        .page = hm::shell::PageAssets(hm::shell::embedded_page_files()),
        .app = { .version = "1.0.3", .service_base = "https://localhost:1", .service_host = "localhost:1",
            .refresh_intervals = std::nullopt },
        .mode = hm::shell::StartMode::Normal,
        .app_id = "example.hollowmere.shelltest",
    };
}

struct WindowFacts {
    std::string xwininfo;
    std::string root;
    std::string size_hints;
    bool dialog_seen = false;
    std::expected<void, hm::SystemError> copied;
    std::string pasted;
};

// A number after a label in xwininfo's report, such as "Width: 440".
int xwininfo_value(const std::string& report, const std::string& label)
{
    auto at = report.find(label);
    return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + label.size());
}

std::string run_tool(const std::string& program, const std::vector<std::string>& args)
{
    auto outcome = hm::platform::run_captured(program, args);
    if (!outcome)
        return "could not run " + program;
    return outcome->out + outcome->err;
}

// The X id of the visible window of this process whose title matches the
// pattern, or "" when there is none. --all: without it xdotool matches a
// window that meets any one of the conditions.
std::string this_process_window(const std::string& title_pattern)
{
    auto found = hm::platform::run_captured("xdotool", { "search", "--all", "--onlyvisible", "--pid",
        std::to_string(hm::platform::current_process_id()), "--name", title_pattern });
    if (!found || found->exit_code != 0)
        return "";
    std::istringstream ids(found->out);
    std::string first;
    ids >> first;
    return first;
}

TEST(shell, a_page_that_keeps_dying_is_loaded_again_twice_a_minute_at_most)
{
    using hm::shell::PageRecovery;
    using Action = PageRecovery::Action;
    const auto t0 = PageRecovery::Clock::time_point {} + 1h;
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> losses;
        std::vector<Action> expected;
    };
    const Case cases[] = {
        { "one loss", { 0s }, { Action::Reload } },
        { "three within a minute", { 0s, 20s, 59s }, { Action::Reload, Action::Reload, Action::GiveUp } },
        { "three in a row at once", { 0s, 0s, 0s }, { Action::Reload, Action::Reload, Action::GiveUp } },
        { "spread over more than a minute", { 0s, 40s, 61s, 101s, 122s },
            { Action::Reload, Action::Reload, Action::Reload, Action::Reload, Action::Reload } },
        { "giving up is for good", { 0s, 1s, 2s, 600s }, { Action::Reload, Action::Reload, Action::GiveUp, Action::GiveUp } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageRecovery recovery;
        std::vector<Action> actions;
        for (auto at : c.losses)
            actions.push_back(recovery.page_lost(t0 + at));
        EXPECT_EQ(actions, c.expected);
    }
}

TEST(shell, a_hanging_page_is_loaded_again_only_when_the_hang_goes_on)
{
    using hm::shell::HangWatch;
    const auto t0 = HangWatch::Clock::time_point {} + 1h;
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> reports;
        std::vector<bool> expected;
    };
    const Case cases[] = {
        { "one report", { 0s }, { false } },
        // The spacing of the reports differs between runtimes: the page is
        // loaded again within about half a minute at each.
        { "every 5 s", { 0s, 5s, 10s, 15s, 20s, 25s }, { false, false, false, false, true, false } },
        { "every 15 s", { 0s, 15s, 30s, 45s }, { false, false, true, false } },
        { "every 30 s", { 0s, 30s, 60s }, { false, true, false } },
        // Once reloaded, the next report is a new hang.
        { "on and on every 15 s", { 0s, 15s, 30s, 45s, 60s, 75s }, { false, false, true, false, false, true } },
        // A minute without reports: the renderer answered in between.
        { "answering again between", { 0s, 15s, 75s, 90s, 95s }, { false, false, false, false, true } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HangWatch watch;
        std::vector<bool> reloads;
        for (auto at : c.reports)
            reloads.push_back(watch.reported(t0 + at));
        EXPECT_EQ(reloads, c.expected);
    }
}

struct ProcessFacts {
    std::string parent;
    char state = '?';
};

// Every process's parent and state, from /proc.
std::map<std::string, ProcessFacts> process_table()
{
    std::map<std::string, ProcessFacts> table;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat;
        try {
            stat = hm::test::read_file(entry.path() / "stat");
        } catch (...) {
            continue; // ended meanwhile
        }
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        auto after_name = stat.rfind(')');
        if (after_name == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(after_name + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (!state.empty() && !ppid.empty())
            table[pid] = { ppid, state[0] };
    }
    return table;
}

// The processes below this one that have not ended (a zombie has).
std::vector<std::string> running_processes_below_this_test()
{
    auto table = process_table();
    std::string self = std::to_string(hm::platform::current_process_id());
    std::vector<std::string> found;
    for (const auto& [pid, facts] : table) {
        bool below = false;
        for (std::string up = facts.parent; !below && table.contains(up); up = table[up].parent)
            below = up == self;
        if (below && facts.state != 'Z')
            found.push_back(pid);
    }
    return found;
}

// The processes below this one whose program is WebKit's web process: the
// page's, and the only ones WebKit starts under that name.
std::vector<std::string> web_processes_of_this_test()
{
    std::vector<std::string> found;
    for (const auto& pid : running_processes_below_this_test()) {
        std::string command;
        try {
            command = hm::test::read_file(std::filesystem::path("/proc") / pid / "cmdline");
        } catch (...) {
            continue;
        }
        std::string program = command.substr(0, command.find('\0'));
        if (std::filesystem::path(program).filename() == "WebKitWebProcess")
            found.push_back(pid);
    }
    return found;
}

// Ends this test's processes (WebKit's helpers, which outlive the webview
// for a while and keep writing into the home's data folder) and waits until
// they have ended; gives those that would not.
std::vector<std::string> end_helper_processes()
{
    std::vector<std::string> left;
    for (const char* signal : { "-TERM", "-KILL" }) {
        left = running_processes_below_this_test();
        if (left.empty())
            break;
        std::vector<std::string> args { signal };
        args.insert(args.end(), left.begin(), left.end());
        hm::platform::run_captured("kill", args);
        for (int i = 0; i < 200 && !left.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            left = running_processes_below_this_test();
        }
    }
    return left;
}

// The window tests share one sandbox home, where the webview's data folder
// lands: GLib reads the XDG folders once per process, so a webview made in a
// later test would write into the first test's home after it was removed.
// Each test ends WebKit's helpers; the home goes after the last test.
class ShellWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = std::make_unique<hm::test::SandboxHome>();
        // The file chooser saves its settings; keep them in memory, not in dconf.
        s_home->env().set("GSETTINGS_BACKEND", "memory");
    }
    static void TearDownTestSuite() { s_home.reset(); }
    void TearDown() override { EXPECT_EQ(end_helper_processes(), std::vector<std::string> {}); }

private:
    static inline std::unique_ptr<hm::test::SandboxHome> s_home;
};

TEST_F(ShellWindow, real_webview_serves_the_page_and_carries_calls_and_events)
{
    auto backend = hm::shell::make_backend();
    ASSERT_TRUE(backend) << backend.error() << " (run the window tests under xvfb-run)";

    std::promise<std::string> report;
    auto report_future = report.get_future();
    std::promise<std::optional<std::filesystem::path>> picked;
    auto picked_future = picked.get_future();

    hm::CommandTable table;
    hm::register_service_commands(table);
    table.add("report", worker_command(
                            [&report](hm::Context&, const hm::Args& args) -> hm::CommandResult {
                                report.set_value(args.string("results").value_or("{}"));
                                return Json(nullptr);
                            },
                            hm::RunsOn::MainThread));
    table.add("fail_with_busy", hm::CommandEntry { .prepare = [](hm::Context&, const hm::Args&) {
        return std::expected<hm::Work, hm::Rejection>(
            hm::Work([]() -> hm::CommandResult { return std::unexpected(hm::CommandError::busy()); }));
    } });
    table.add("odd_text", hm::CommandEntry { .prepare = [](hm::Context&, const hm::Args&) {
        return std::expected<hm::Work, hm::Rejection>(hm::Work([]() -> hm::CommandResult {
            return Json(std::string("a\xe2\x80\xa8" "b</script>\xff'\"\\"));
        }));
    } });
    table.add("slow_echo", hm::CommandEntry { .prepare = [](hm::Context&, const hm::Args& args) {
        std::string value = args.string("value").value_or("");
        auto ms = args.optional_unsigned("ms").value_or(0).value_or(0);
        return std::expected<hm::Work, hm::Rejection>(hm::Work([value, ms]() -> hm::CommandResult {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return Json(value);
        }));
    } });
    table.add("emit_from_worker", hm::CommandEntry { .prepare = [](hm::Context& ctx, const hm::Args& args) {
        auto count = args.optional_unsigned("count").value_or(0).value_or(0);
        return std::expected<hm::Work, hm::Rejection>(hm::Work([&ctx, count]() -> hm::CommandResult {
            for (std::uint64_t i = 1; i <= count; ++i)
                hm::log_line(ctx.app, "line " + std::to_string(i));
            // Also from a thread that is not one of the pool's.
            std::thread([&ctx] { hm::log_line(ctx.app, "from a plain thread"); }).join();
            return Json(count);
        }));
    } });
    table.add("pick", hm::CommandEntry { .prepare = [&picked](hm::Context& ctx, const hm::Args&) {
        return std::expected<hm::Work, hm::Rejection>(hm::Work([&ctx, &picked]() -> hm::CommandResult {
            picked.set_value(ctx.app.pick_folder("Pick test folder"));
            return Json(nullptr);
        }));
    } });

    hm::AppState state;
    hm::shell::Shell shell(std::move(*backend), table, state, hm::ServiceConfig { "https://localhost:1" });
    const hm::shell::ShellConfig config = window_config("HOLLOWMERE Companion");
    ASSERT_TRUE(shell.open(config));

    WindowFacts facts;
    std::string results_text;
    std::thread checker([&] {
        if (report_future.wait_for(90s) == std::future_status::ready) {
            results_text = report_future.get();
            // This process's window: other tests on the display may show one of the same name.
            std::string window = this_process_window("^HOLLOWMERE Companion$");
            facts.xwininfo = run_tool("xwininfo", { "-id", window });
            facts.root = run_tool("xwininfo", { "-root" });
            facts.size_hints = run_tool("xprop", { "-id", window, "WM_NORMAL_HINTS" });
            // Copied from a thread that is not the window's, then pasted by
            // another program while the window's loop serves the clipboard.
            facts.copied = shell.copy_text("support report\nGame folder: ~/Gr\xC3\xA4" "ber\n");
            facts.pasted = run_tool("xclip", { "-selection", "clipboard", "-o" });
            // The page opens the folder dialog last and leaves it open.
            for (int i = 0; i < 100 && !facts.dialog_seen; ++i) {
                facts.dialog_seen = !this_process_window("Pick test folder").empty();
                if (!facts.dialog_seen)
                    std::this_thread::sleep_for(100ms);
            }
        }
        // Ends the app as a self-update does, with a code of its own.
        shell.exit_after(50ms, 7);
    });
    int code = shell.run();
    checker.join();

    EXPECT_EQ(code, 7);
    // Closing while the dialog was open answered the waiting worker "cancelled".
    ASSERT_EQ(picked_future.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(picked_future.get(), std::nullopt);
    EXPECT_TRUE(facts.dialog_seen);
    EXPECT_TRUE(facts.copied) << facts.copied.error().text();
    EXPECT_EQ(facts.pasted, "support report\nGame folder: ~/Gr\xC3\xA4" "ber\n");

    ASSERT_FALSE(results_text.empty()) << "the page never reported";
    Json r = Json::parse(results_text);
    ASSERT_FALSE(r.contains("crashed")) << r["crashed"];

    // Served from the embedded assets under the app's own origin; the
    // policy forbids the inline script.
    EXPECT_EQ(r["location"], "hollowmere://app/index.html");
    EXPECT_EQ(r["bodyBackground"], "rgb(1, 2, 3)");
    EXPECT_FALSE(r["inlineScriptRan"].get<bool>());
    EXPECT_EQ(r["bridgeKeys"], Json::parse(R"(["app","invoke","listen"])"));
    EXPECT_TRUE(r["frozen"].get<bool>());
    EXPECT_EQ(r["app"], Json::parse(R"({"version":"1.0.3","serviceBase":"https://localhost:1","serviceHost":"localhost:1","packaged":false,"releasesSigned":false})"));

    // Round trips: results, CommandError objects, plain-text refusals.
    EXPECT_EQ(r["compareSame"], Json::parse(R"({"ok":"same"})"));
    EXPECT_EQ(r["compareBehind"], Json::parse(R"({"ok":"player_behind"})"));
    ASSERT_TRUE(r["negativeServer"]["err"].is_string());
    EXPECT_NE(r["negativeServer"]["err"].get<std::string>().find("server"), std::string::npos);
    EXPECT_NE(r["negativeServer"]["err"].get<std::string>().find("compare_builds"), std::string::npos);
    ASSERT_TRUE(r["unknown"]["err"].is_string());
    EXPECT_NE(r["unknown"]["err"].get<std::string>().find("no_such_command"), std::string::npos);
    ASSERT_TRUE(r["argsNotObject"]["err"].is_string());
    EXPECT_EQ(r["commandError"],
        Json::parse(R"({"err":{"kind":"busy","message":"another operation is already running"}})"));
    EXPECT_EQ(r["oddText"]["ok"], "a\xe2\x80\xa8" "b</script>\xef\xbf\xbd'\"\\");
    EXPECT_EQ(r["concurrent"], Json::parse(R"(["first","second"])"));

    // Events from a pool worker and from a plain thread, in the order sent.
    EXPECT_EQ(r["emitted"], Json::parse(R"({"ok":3})"));
    EXPECT_EQ(r["lines"], Json::parse(R"(["line 1","line 2","line 3","from a plain thread"])"));
    EXPECT_EQ(r["linesAfterUnlisten"], 4);

    // The policy stops a request to an outside address before it is made.
    EXPECT_EQ(r["fetchOutcome"], "rejected");
    bool connect_blocked = false;
    for (const auto& v : r["violations"]) {
        if (v["directive"] == "connect-src" && v["blocked"].get<std::string>().starts_with("http://127.0.0.1:9"))
            connect_blocked = true;
    }
    EXPECT_TRUE(connect_blocked) << r["violations"].dump();

    // Outside pages stay outside: a clicked link leaves the page where it
    // was (were it followed, the page would have gone and never reported).
    EXPECT_EQ(r["locationAfterLink"], "hollowmere://app/index.html");
    EXPECT_EQ(r["windowOpen"], "refused");

    // The real X window: 440 x 680, with equal minimum and maximum size
    // hints, so it cannot be resized or maximized.
    EXPECT_NE(facts.xwininfo.find("Width: 440"), std::string::npos) << facts.xwininfo;
    EXPECT_NE(facts.xwininfo.find("Height: 680"), std::string::npos) << facts.xwininfo;
    // Centred on the screen.
    int screen_width = xwininfo_value(facts.root, "Width: ");
    int screen_height = xwininfo_value(facts.root, "Height: ");
    EXPECT_NEAR(xwininfo_value(facts.xwininfo, "Absolute upper-left X: "), (screen_width - 440) / 2, 1);
    EXPECT_NEAR(xwininfo_value(facts.xwininfo, "Absolute upper-left Y: "), (screen_height - 680) / 2, 1);
    EXPECT_NE(facts.size_hints.find("minimum size: 440 by 680"), std::string::npos) << facts.size_hints;
    EXPECT_NE(facts.size_hints.find("maximum size: 440 by 680"), std::string::npos) << facts.size_hints;
}

TEST_F(ShellWindow, a_killed_web_process_brings_the_page_back_and_its_pending_call_is_dropped)
{
    auto backend = hm::shell::make_backend();
    ASSERT_TRUE(backend) << backend.error() << " (run the window tests under xvfb-run)";

    std::promise<std::string> report;
    auto report_future = report.get_future();
    std::promise<void> held_started;
    auto held_started_future = held_started.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> held_done;
    auto held_done_future = held_done.get_future();
    int loads = 0;

    hm::CommandTable table;
    table.add("scenario", worker_command(
                              [](hm::Context&, const hm::Args&) -> hm::CommandResult { return Json("recovery"); },
                              hm::RunsOn::MainThread));
    table.add("page_loaded", worker_command(
                                 [&](hm::Context&, const hm::Args&) -> hm::CommandResult {
                                     // The page is back: the call the first page left
                                     // at work may end now, while the new page's own
                                     // call of the same id is still at work.
                                     if (++loads == 2)
                                         release.set_value();
                                     return Json(loads);
                                 },
                                 hm::RunsOn::MainThread));
    table.add("held", hm::CommandEntry { .prepare = [&](hm::Context&, const hm::Args&) {
        return std::expected<hm::Work, hm::Rejection>(hm::Work([&]() -> hm::CommandResult {
            held_started.set_value();
            released.wait_for(90s);
            held_done.set_value();
            return Json("old");
        }));
    } });
    table.add("slow_echo", hm::CommandEntry { .prepare = [](hm::Context&, const hm::Args& args) {
        std::string value = args.string("value").value_or("");
        auto ms = args.optional_unsigned("ms").value_or(0).value_or(0);
        return std::expected<hm::Work, hm::Rejection>(hm::Work([value, ms]() -> hm::CommandResult {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return Json(value);
        }));
    } });
    table.add("report", worker_command(
                            [&report](hm::Context&, const hm::Args& args) -> hm::CommandResult {
                                report.set_value(args.string("results").value_or("{}"));
                                return Json(nullptr);
                            },
                            hm::RunsOn::MainThread));

    hm::AppState state;
    hm::shell::Shell shell(std::move(*backend), table, state, hm::ServiceConfig { "https://localhost:1" });
    const hm::shell::ShellConfig config = window_config("HOLLOWMERE Companion recovery");
    ASSERT_TRUE(shell.open(config));

    std::vector<std::string> killed;
    std::string results_text;
    std::thread checker([&] {
        if (held_started_future.wait_for(90s) == std::future_status::ready) {
            killed = web_processes_of_this_test();
            for (const auto& pid : killed)
                hm::platform::run_captured("kill", { "-KILL", pid });
            if (report_future.wait_for(90s) == std::future_status::ready)
                results_text = report_future.get();
        }
        shell.exit_after(50ms, 0);
    });
    shell.run();
    checker.join();

    ASSERT_FALSE(killed.empty()) << "the page's web process was not found";
    ASSERT_FALSE(results_text.empty()) << "the page did not come back after its process was killed";
    Json r = Json::parse(results_text);
    EXPECT_EQ(r["load"], 2);
    // The first page's call ended (no worker is left waiting for it) before
    // the new page's call of the same id, and its answer went nowhere.
    EXPECT_EQ(held_done_future.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(r["echo"], Json::parse(R"({"ok":"new"})"));
}

}
