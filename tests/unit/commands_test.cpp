/*
 * Exercises the command layer: the error kinds and their wire form, dispatch through the command
 * table, the busy lock, the per-path lock files, the choice of a private temporary folder, the
 * invoke tool and step progress events. Most tests build a Harness, whose context ties a quiet app
 * and fresh state to the full command table and a worker pool. They then send requests by name and
 * check the Reply status and body. Lock behaviour is driven with latches, so a command can be held
 * mid-work while others are sent. File-system tests run inside a sandbox home, so lock and cache
 * folders stay out of the real one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <variant>

#include "app/command_registry.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "commands/copy_lock.hpp"
#include "commands/step_progress.hpp"
#include "errors/command_error.hpp"
#include "service/build_comparison.hpp"
#include "support/command_call.hpp"
#include "support/quiet_app.hpp"
#include "support/recording_app.hpp"
#include "platform/paths.hpp"
#include "support/sandbox.hpp"
#include "support/unprivileged.hpp"

using namespace hm;
namespace fs = std::filesystem;

namespace {

// Members are built in declaration order, so app and state must stay above ctx, which takes them
// by reference. table starts as the full set from make_command_table, and tests may add commands
// to it.
struct Harness {
    hm::test::QuietApp app;
    AppState state;
    Context ctx { app, state, ServiceConfig { "https://hollowmere.example" } };
    BlockingPool pool;
    CommandTable table = make_command_table();

    // Sends one request and blocks until its reply arrives, whether the command answers inline or
    // on a pool worker.
    Reply call(std::string_view name, const Json& args)
    {
        return hm::test::call_and_wait(table, ctx, pool, name, args);
    }
};

// A locking command whose work waits until released, to hold the lock.
CommandEntry gated_command(std::latch& started, std::latch& release)
{
    // Both latches are captured by reference, so the caller must keep them alive until the work
    // has returned. The work counts started down once it runs on a worker, which is while the busy
    // lock is held. It then stays inside until release reaches zero.
    return CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::BusyLock,
        .prepare = [&](Context&, const Args&) -> std::expected<Work, Rejection> {
            return Work([&]() -> CommandResult {
                started.count_down();
                release.wait();
                return Json(nullptr);
            });
        },
    };
}

// The function is copied into the prepare lambda, so each call of the command runs the same work
// under the busy lock; prepare never refuses.
CommandEntry simple_locking(std::function<CommandResult()> work)
{
    return CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::BusyLock,
        .prepare = [work](Context&, const Args&) -> std::expected<Work, Rejection> { return Work(work); },
    };
}

}

// Each case checks three views of one error: its kind code, its readable message and the JSON sent
// to the page. An empty list of checked paths prints as nothing, while empty entries inside a list
// are kept as bare commas. The errno form appends the system text and the number, so ENOENT reads
// as os error 2.
TEST(error_model, every_kind_has_its_code_and_message)
{
    struct Case {
        CommandError error;
        const char* kind;
        const char* message;
    };
    const Case cases[] = {
        { CommandError::steam_not_found({ "/a", "/b" }), "steam_not_found",
            "Steam was not found on this PC (checked: /a, /b)" },
        { CommandError::steam_not_found({}), "steam_not_found", "Steam was not found on this PC (checked: nothing)" },
        { CommandError::steam_not_found({ "", "/x", "" }), "steam_not_found",
            "Steam was not found on this PC (checked: , /x, )" },
        { CommandError::game_not_found(1), "game_not_found",
            "Graveyard Keeper 2 is not installed in any Steam library (checked 1 libraries)" },
        { CommandError::invalid_game_dir("/g", "folder does not exist"), "invalid_game_dir",
            "/g is not a Graveyard Keeper 2 folder: folder does not exist" },
        { CommandError::io("creating /x", SystemError::from_errno(ENOENT)), "io",
            "creating /x: No such file or directory (os error 2)" },
        { CommandError::io("background task failed", SystemError::custom("it stopped")), "io",
            "background task failed: it stopped" },
        { CommandError::zip("reading a.zip", "invalid Zip archive: Not a zip archive"), "zip",
            "reading a.zip: invalid Zip archive: Not a zip archive" },
        { CommandError::network("hollowmere.example", "timeout"), "network",
            "could not reach hollowmere.example: timeout" },
        { CommandError::bad_download("odd size 0"), "bad_download",
            "the download is not what the server published: odd size 0" },
        { CommandError::unsafe_archive_path("../x"), "unsafe_archive_path", "archive contains an unsafe path: ../x" },
        { CommandError::bepinex_missing("winhttp.dll is missing"), "bepinex_missing",
            "BepInEx is missing from the game folder (winhttp.dll is missing). In Steam: right-click Graveyard Keeper "
            "2, Properties, Installed Files, Verify integrity of game files" },
        { CommandError::not_installed(), "not_installed", "the co-op mod is not installed" },
        { CommandError::outdated("1.4", "1.4.0"), "outdated",
            "the co-op mod is out of date (installed 1.4, server wants 1.4.0); update it first" },
        { CommandError::game_running(), "game_running", "Graveyard Keeper 2 is running; close the game first" },
        { CommandError::invalid_input("game folder is empty"), "invalid_input", "invalid input: game folder is empty" },
        { CommandError::busy(), "busy", "another operation is already running" },
        { CommandError::launch("could not run xdg-open: x"), "launch", "could not launch the game: could not run xdg-open: x" },
        { CommandError::proton_override("no prefix"), "proton_override", "Proton will not load BepInEx: no prefix" },
    };
    // The expected wire text runs each message through Json::dump, so any quote or control
    // character in a message must be escaped by to_json the same way.
    for (const auto& c : cases) {
        EXPECT_EQ(kind_code(c.error.kind()), c.kind);
        EXPECT_EQ(c.error.message(), c.message);
        // The page gets exactly "kind" then "message".
        EXPECT_EQ(to_wire(c.error.to_json()),
            std::string("{\"kind\":\"") + c.kind + "\",\"message\":" + Json(std::string(c.message)).dump() + "}");
    }
}

// Names are matched exactly: a different case and the empty name are refused like unknown ones,
// with a Rejected status and plain text rather than an error object.
TEST(dispatch, unknown_names_are_refused_as_plain_text_and_names_are_case_sensitive)
{
    Harness h;
    for (auto name : { "no_such_command", "Compare_builds", "COMPARE_BUILDS", "" }) {
        Reply r = h.call(name, Json::object());
        EXPECT_EQ(r.status, Reply::Status::Rejected) << name;
        EXPECT_NE(r.body.find("not found"), std::string::npos);
    }
}

// The player build arrives as text, which is trimmed and may carry a leading plus or leading
// zeros, so " 12345678 " equals 12345678 and "007" equals 7; the server build is a number. A null
// or missing value on either side gives unknown, and +7 against 8 puts the player behind.
TEST(dispatch, compare_builds_answers_inline_with_the_comparison)
{
    struct Case {
        Json args;
        const char* expected;
    };
    const Case cases[] = {
        { Json::object(), "\"unknown\"" },
        { { { "player", nullptr }, { "server", nullptr } }, "\"unknown\"" },
        { { { "player", " 12345678 " }, { "server", 12345678 } }, "\"same\"" },
        { { { "player", "+7" }, { "server", 8 } }, "\"player_behind\"" },
        { { { "player", "9" }, { "server", 8 } }, "\"server_behind\"" },
        { { { "player", "007" }, { "server", 7 } }, "\"same\"" },
        { { { "player", "0" }, { "server", 0 } }, "\"same\"" },
        { { { "player", "5" } }, "\"unknown\"" },
        { { { "server", 5 } }, "\"unknown\"" },
    };
    Harness h;
    for (const auto& c : cases) {
        std::thread::id responder;
        Reply reply;
        // dispatch is called directly rather than through h.call so the test can record which
        // thread ran the callback. Since responder is read right after dispatch returns,
        // compare_builds must answer before returning, on the caller's thread.
        h.table.dispatch(h.ctx, h.pool, "compare_builds", c.args, [&](Reply r) {
            responder = std::this_thread::get_id();
            reply = std::move(r);
        });
        EXPECT_EQ(responder, std::this_thread::get_id()) << "answered on the calling thread";
        EXPECT_EQ(reply.status, Reply::Status::Ok);
        EXPECT_EQ(reply.body, c.expected) << c.args.dump();
    }
}

// Each bad object holds one key, so the test can check that the refusal quotes that key in
// backticks and also names the command. A server build must be a whole non-negative number, not
// text, and a player build must be text.
TEST(dispatch, argument_errors_are_plain_text_naming_key_and_command)
{
    Harness h;
    const Json bad[] = {
        { { "server", -1 } },
        { { "server", 1.5 } },
        { { "server", "7" } },
        { { "player", 7 } },
    };
    for (const auto& args : bad) {
        Reply r = h.call("compare_builds", args);
        EXPECT_EQ(r.status, Reply::Status::Rejected) << args.dump();
        EXPECT_NE(r.body.find("compare_builds"), std::string::npos) << r.body;
        std::string key = args.begin().key();
        EXPECT_NE(r.body.find("`" + key + "`"), std::string::npos) << r.body;
    }
}

// After trimming, anything but digits with at most a leading plus is unknown. A minus sign, a lone
// sign, blank text, inner spaces and one past the largest 64-bit unsigned value all fail to parse,
// while that largest value itself still compares.
TEST(build_comparison, unreadable_player_builds_are_unknown_whatever_the_server)
{
    for (auto text : { "12a", "-5", "+", "-", "", "   ", "18446744073709551616", "1 2", "\xC2\xA0" }) {
        EXPECT_EQ(compare_builds(std::string(text), 5), BuildComparison::Unknown) << text;
    }
    EXPECT_EQ(compare_builds(std::string("18446744073709551615"), 18446744073709551615ull), BuildComparison::Same);
    // Unicode white space counts for trimming.
    EXPECT_EQ(compare_builds(std::string("\xE3\x80\x80" "42\xC2\xA0"), 42), BuildComparison::Same);
}

// Refusals do not queue. While hold's work sits inside the lock, another locking command gets the
// busy error object straight away, and a command without the lock still answers. Once the work is
// released, the lock is free again.
TEST(lock_protocol, a_held_lock_answers_busy_at_once)
{
    Harness h;
    std::latch started(1), release(1);
    h.table.add("hold", gated_command(started, release));
    h.table.add("other", simple_locking([] { return CommandResult(Json("ran")); }));

    std::promise<Reply> first;
    h.table.dispatch(h.ctx, h.pool, "hold", Json::object(), [&](Reply r) { first.set_value(r); });
    // Waiting here makes sure the worker is inside hold's work, and so holds the lock, before
    // other is sent. Without it, the busy answer would depend on timing.
    started.wait();
    Reply second = h.call("other", Json::object());
    EXPECT_EQ(second.status, Reply::Status::Error);
    EXPECT_EQ(second.body, R"({"kind":"busy","message":"another operation is already running"})");
    // Reading commands still run.
    EXPECT_EQ(h.call("compare_builds", Json::object()).body, "\"unknown\"");
    // Releasing lets hold's work return, so its reply completes and the lock is let go before
    // other is tried again.
    release.count_down();
    EXPECT_EQ(first.get_future().get().status, Reply::Status::Ok);
    EXPECT_EQ(h.call("other", Json::object()).body, "\"ran\"");
}

// The game check refuses before the work runs. Calling twice shows the refusal also gives the lock
// back, since a lock left held would turn the second answer into busy. ran staying at zero shows
// the work never started.
TEST(lock_protocol, game_running_releases_the_lock)
{
    Harness h;
    h.state.is_game_running = [] { return true; };
    std::atomic<int> ran = 0;
    h.table.add("locking", simple_locking([&] {
        ++ran;
        return CommandResult(Json(nullptr));
    }));
    for (int i = 0; i < 2; ++i) {
        Reply r = h.call("locking", Json::object());
        EXPECT_EQ(r.body, R"({"kind":"game_running","message":"Graveyard Keeper 2 is running; close the game first"})");
    }
    EXPECT_EQ(ran, 0);
}

// A thrown exception becomes an io error whose message starts with the background task prefix, so
// the caller gets an Error reply with the usual kind and message pair.
TEST(lock_protocol, a_throwing_task_fails_as_background_task_failed_and_frees_the_lock)
{
    Harness h;
    h.table.add("throws", simple_locking([]() -> CommandResult { throw std::runtime_error("boom"); }));
    Reply r = h.call("throws", Json::object());
    ASSERT_EQ(r.status, Reply::Status::Error);
    auto j = Json::parse(r.body);
    EXPECT_EQ(j["kind"], "io");
    EXPECT_TRUE(j["message"].get<std::string>().starts_with("background task failed: ")) << r.body;
    // We release rather than poison: the next call runs normally.
    h.table.add("fine", simple_locking([] { return CommandResult(Json(1)); }));
    EXPECT_EQ(h.call("fine", Json::object()).body, "1");
}

// Lock identity follows the resolved folder. A trailing dot, a symlink, and a step down and back
// up all reach the held folder and answer busy. A subfolder, or the same folder under the
// Executable guard, is a separate lock. A lock lasts as long as the value returned, so leaving the
// scope frees the folder. The lock files sit in a locks folder under the sandbox cache.
TEST(copy_lock, one_holder_per_path_however_it_is_spelled_and_free_again_once_released)
{
    hm::test::SandboxHome home;
    hm::test::TempDir dir;
    fs::create_directories(dir.path() / "game" / "sub");
    fs::create_directory_symlink(dir.path() / "game", dir.path() / "link");
    {
        auto held = lock_out_other_copies(Guarded::GameFolder, dir.path() / "game");
        ASSERT_TRUE(held) << held.error().message();
        for (const fs::path& same : { dir.path() / "game" / ".", dir.path() / "link", dir.path() / "game" / "sub" / ".." }) {
            auto again = lock_out_other_copies(Guarded::GameFolder, same);
            ASSERT_FALSE(again) << same;
            EXPECT_EQ(again.error(), CommandError::busy());
        }
        // Another folder, or the same path guarded as an executable, is free.
        EXPECT_TRUE(lock_out_other_copies(Guarded::GameFolder, dir.path() / "game" / "sub"));
        // This result is a temporary, so the lock is taken and dropped within the statement and
        // does not affect the check after the scope.
        EXPECT_TRUE(lock_out_other_copies(Guarded::Executable, dir.path() / "game"));
    }
    EXPECT_TRUE(lock_out_other_copies(Guarded::GameFolder, dir.path() / "game"));
    EXPECT_TRUE(fs::is_directory(home.home() / ".cache" / "hollowmere-companion" / "locks"));
}

// Replacing the lock file with a symlink to a real file must make locking fail with the OS loop
// error instead of opening through the link. The target's text and the link itself must stay as
// they were.
TEST(copy_lock, a_link_in_place_of_a_lock_file_is_not_followed)
{
    hm::test::SandboxHome home;
    hm::test::TempDir dir;
    const fs::path locks = home.home() / ".cache" / "hollowmere-companion" / "locks";
    ASSERT_TRUE(lock_out_other_copies(Guarded::GameFolder, dir.path()));
    ASSERT_TRUE(fs::is_directory(locks));
    // The lock from the line above was a temporary and is already released, but its file stays on
    // disk; in a fresh sandbox it is the only entry in locks.
    const fs::path lock_file = fs::directory_iterator(locks)->path();
    const fs::path precious = dir.path() / "precious.txt";
    hm::test::write_file(precious, "keep");
    fs::remove(lock_file);
    fs::create_symlink(precious, lock_file);

    auto locked = lock_out_other_copies(Guarded::GameFolder, dir.path());
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().message(),
        "locking " + lock_file.string() + ": Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(hm::test::read_file(precious), "keep");
    EXPECT_TRUE(fs::is_symlink(lock_file));
}

// The folder named by XDG_RUNTIME_DIR is used only if it is a folder owned by this user that
// neither group nor others may write. A symlink to such a folder is accepted, and the link's own
// path is returned. Otherwise the cache folder under home is used. When that is open to others
// too, the error gives both reasons in that order.
TEST(user_temp_dir, a_folder_is_used_only_while_no_other_user_may_change_it)
{
    hm::test::SandboxHome home;
    hm::test::ScopedEnv env;
    const fs::path runtime = home.home() / "runtime";
    const fs::path cache = home.home() / ".cache";
    const fs::path elsewhere = home.home() / "elsewhere";
    struct Case {
        std::string what;
        std::function<void()> arrange;
        // The folder used, or the error's text.
        std::variant<fs::path, std::string> outcome;
    };
    auto folder_with = [](const fs::path& path, fs::perms perms) {
        fs::create_directories(path);
        fs::permissions(path, perms);
    };
    const Case cases[] = {
        { "the runtime folder", [&] { folder_with(runtime, fs::perms::owner_all); }, runtime },
        { "a link to a private folder", [&] {
             folder_with(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, runtime);
         },
            runtime },
        { "a runtime folder others may write to", [&] { folder_with(runtime, fs::perms::all); }, cache },
        { "a runtime folder like /tmp", [&] { folder_with(runtime, fs::perms::all | fs::perms::sticky_bit); },
            cache },
        { "a runtime folder its group may write to",
            [&] { folder_with(runtime, fs::perms::owner_all | fs::perms::group_all); }, cache },
        { "no runtime folder", [] {}, cache },
        { "a file for a runtime folder", [&] { hm::test::write_file(runtime, ""); }, cache },
        { "another user's runtime folder",
            [&] {
                folder_with(runtime, fs::perms::owner_all);
                hm::test::give_to_nobody(runtime);
            },
            cache },
        { "no private folder at all",
            [&] {
                folder_with(runtime, fs::perms::all);
                folder_with(cache, fs::perms::all);
            },
            "no private folder for temporary files: " + runtime.string() + " is open to other users; "
                + cache.string() + " is open to other users" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with none of the three folders present, so one arrangement cannot leak
        // into the next.
        for (const fs::path& p : { runtime, cache, elsewhere })
            fs::remove_all(p);
        env.set("XDG_RUNTIME_DIR", runtime.string());
        c.arrange();
        // Handing a folder to another user needs root, so this case is checked only when the test
        // runs as root.
        if (c.what == "another user's runtime folder" && ::geteuid() != 0)
            continue;
        auto dir = platform::user_temp_dir();
        // The expected outcome is either the folder to use or the exact error text, told apart by
        // which alternative the variant holds.
        if (const auto* expected = std::get_if<fs::path>(&c.outcome)) {
            ASSERT_TRUE(dir) << dir.error().text();
            EXPECT_EQ(*dir, *expected);
        } else {
            ASSERT_FALSE(dir);
            EXPECT_EQ(dir.error().text(), std::get<std::string>(c.outcome));
        }
    }
    // A missing cache folder is made, open to its owner only.
    fs::remove_all(runtime);
    fs::remove_all(cache);
    // Unsetting the variable, rather than pointing it at a missing folder, covers the path where
    // no runtime folder is named at all.
    env.unset("XDG_RUNTIME_DIR");
    auto made = platform::user_temp_dir();
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, cache);
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The entry leaves runs_on and locking at their defaults, so this relies on the default being pool
// work without the busy lock. A busy refusal of the second call would leave the first worker
// waiting forever. The pool also needs at least two workers for both to meet at the latch.
TEST(dispatch, blocking_work_runs_off_the_calling_thread_and_in_parallel)
{
    Harness h;
    std::latch both(2);
    auto entry = CommandEntry {
        .prepare = [&](Context&, const Args&) -> std::expected<Work, Rejection> {
            return Work([&]() -> CommandResult {
                // Deadlocks unless two workers run at the same time.
                both.arrive_and_wait();
                return Json(true);
            });
        },
    };
    h.table.add("parallel", entry);
    std::promise<Reply> a, b;
    h.table.dispatch(h.ctx, h.pool, "parallel", Json::object(), [&](Reply r) { a.set_value(r); });
    h.table.dispatch(h.ctx, h.pool, "parallel", Json::object(), [&](Reply r) { b.set_value(r); });
    EXPECT_EQ(a.get_future().get().body, "true");
    EXPECT_EQ(b.get_future().get().body, "true");
}

// A good call prints the reply body and a newline and exits with 0. A refused argument and an
// unknown command both exit with 2, and the refusal names the bad key on standard error.
TEST(invoke_tool, prints_replies_and_uses_exit_codes)
{
    // The tool writes its log into this home, not the real one.
    hm::test::SandboxHome sandbox;
    auto ok = hm::test::run_invoke({ "compare_builds", R"({"player":"1","server":2})" });
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.out, "\"player_behind\"\n");
    auto arg = hm::test::run_invoke({ "compare_builds", R"({"server":1.5})" });
    EXPECT_EQ(arg.exit_code, 2);
    EXPECT_NE(arg.err.find("server"), std::string::npos);
    auto unknown = hm::test::run_invoke({ "nope" });
    EXPECT_EQ(unknown.exit_code, 2);
}

// Construction sends a zero count at once, with total null because none was given. A small add
// sends nothing even after the interval has passed. The larger one sends the running count: 1000
// plus 65536 gives 66536. finish then sends that count again as the end event.
TEST(step_progress, sends_the_start_counts_no_faster_than_its_interval_and_the_end)
{
    hm::test::RecordingApp app;
    auto counts = [&] {
        std::vector<Json> out;
        for (const auto& sent : app.take_sent())
            out.push_back(sent.payload);
        return out;
    };
    auto event = [](std::uint64_t done) {
        return Json { { "operation", "install_app_update" }, { "step", "verify" }, { "done", done },
            { "total", nullptr } };
    };
    StepProgress hashed({ &app, ProgressOperation::install_app_update }, ProgressStep::verify, std::nullopt);
    EXPECT_EQ(counts(), std::vector<Json> { event(0) });
    std::this_thread::sleep_for(StepProgress::interval + std::chrono::milliseconds(10));
    // Past the interval, but a copy loop's small steps do not look at the clock.
    hashed.add(1000);
    EXPECT_EQ(counts(), std::vector<Json> {});
    hashed.add(64 * 1024);
    EXPECT_EQ(counts(), std::vector<Json> { event(66536) });
    hashed.finish();
    EXPECT_EQ(counts(), std::vector<Json> { event(66536) });

    // Without an application nothing is sent, and counting still works.
    StepProgress quiet({}, ProgressStep::unpack, 10);
    quiet.add(10);
    quiet.finish();
    EXPECT_EQ(quiet.done(), 10u);
}
