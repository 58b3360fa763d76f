/*
 * Tests the companion log: how each event is stamped, cleaned and stored, how the file rotates and
 * how its last lines are read back, and how command dispatch and the invoke tool write to it.
 * Stored lines are compared through event_of without their time and process prefix, so checks stay
 * stable across runs. Commands are built with entry, whose prepare can be made to refuse, to
 * produce each outcome the dispatch logs. A log that cannot be written must not change any
 * command's reply.
 */
#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>
#include <sstream>

#include "app/command_registry.hpp"
#include "commands/app_config.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "commands/companion_log.hpp"
#include "support/command_call.hpp"
#include "support/quiet_app.hpp"
#include "support/sandbox.hpp"

using namespace hm;
using hm::test::read_file;
namespace fs = std::filesystem;

namespace {

// Splits on newlines; getline yields no final empty piece, so text ending in a newline gives no
// trailing empty line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The event of a stored line, without its time and process id.
std::string event_of(const std::string& line)
{
    // The prefix is a UTC time to the second, a space, the process id in brackets and a space. A
    // line without it is returned marked, so a failed comparison shows the raw line.
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[\d+\] )");
    std::smatch m;
    if (!std::regex_search(line, m, stamp))
        return "<no stamp> " + line;
    return m.suffix();
}

std::vector<std::string> events_in(const fs::path& file)
{
    std::vector<std::string> events;
    for (const auto& line : lines_of(read_file(file)))
        events.push_back(event_of(line));
    return events;
}

// prepare reads an optional string fail argument so a test can make the call refuse: passing a
// number turns into a Rejection before any work runs. The work function is copied and runs on a
// pool worker without the busy lock.
CommandEntry entry(Effect effect, std::function<CommandResult()> work)
{
    return CommandEntry {
        .runs_on = RunsOn::BlockingWorker,
        .locking = Locking::None,
        .effect = effect,
        .prepare = [work](Context&, const Args& args) -> std::expected<Work, Rejection> {
            if (auto wanted = args.optional_string("fail"); !wanted)
                return std::unexpected(wanted.error());
            return Work(work);
        },
    };
}

}

// The home path is given with a trailing slash. It is replaced by a tilde only where it ends a
// path or is followed by a slash, so longer names sharing its letters stay as they are. Line
// breaks, tabs and the delete character each become one space, so every event stays on one line.
// The file's missing parent folders are created on the first write.
TEST(companion_log, stores_one_stamped_line_per_event_with_the_home_folder_as_a_tilde)
{
    hm::test::TempDir dir;
    const fs::path file = dir.path() / "state" / "app.id" / "companion.log";
    CompanionLog log(file, fs::path("/home/al/"));
    struct Case {
        std::string event;
        std::string stored;
    };
    const Case cases[] = {
        { "start: HOLLOWMERE Companion 1.0.3 on Linux", "start: HOLLOWMERE Companion 1.0.3 on Linux" },
        { "install_mod {\"gameDir\":\"/home/al/Games/GK2\"}: started", "install_mod {\"gameDir\":\"~/Games/GK2\"}: started" },
        { "in /home/al", "in ~" },
        // Another user's folder that merely starts with the same letters stays.
        { "/home/alice/x and /home/al.old", "/home/alice/x and /home/al.old" },
        // A message that spans lines still makes one line.
        { "failed: network: curl said\nline two\r\tend\x7f", "failed: network: curl said line two  end " },
    };
    for (const auto& c : cases)
        log.write(c.event);

    const auto stored = events_in(file);
    ASSERT_EQ(stored.size(), std::size(cases)) << read_file(file);
    for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(stored[i], cases[i].stored);
    // The stamp is twenty characters, a date, a T, the time and a Z, so the bracketed process id
    // starts at offset 20.
    EXPECT_EQ(lines_of(read_file(file)).front().find(" [" + std::to_string(::getpid()) + "] "), 20u);
    // Only its owner may read it: it names folders and what was done.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A huge result is cut, at a character's start.
    const std::string long_event = "done: " + std::string(CompanionLog::max_event_bytes - 7, 'x') + "\xc3\xa9 tail";
    EXPECT_EQ(companion_log_text(long_event, ""),
        "done: " + std::string(CompanionLog::max_event_bytes - 7, 'x') + " …");
}

// With a limit of 1000 bytes, 100 writes must leave only the current file and one older copy. The
// current file holds fewer than twenty lines, so asking for twenty makes last_lines take the rest
// from the older file, and the result must be events 80 to 99 in order. Before any write, the
// missing file reads as no lines.
TEST(companion_log, keeps_one_older_file_and_reads_the_last_lines_across_both)
{
    hm::test::TempDir dir;
    const fs::path file = dir.path() / "companion.log";
    const std::uint64_t rotate_at = 1000;
    CompanionLog log(file, std::nullopt, rotate_at);
    EXPECT_TRUE(log.last_lines(20).empty());

    for (int i = 0; i < 100; ++i)
        log.write("event " + std::to_string(i));

    // Rotation happens before a line once the file has reached the limit,
    // so each file holds at most the limit plus one line.
    const fs::path older = dir.path() / "companion.log.1";
    ASSERT_TRUE(fs::exists(older));
    EXPECT_LT(fs::file_size(file), rotate_at + 100);
    EXPECT_GE(fs::file_size(older), rotate_at);
    EXPECT_LT(fs::file_size(older), rotate_at + 100);
    std::vector<fs::path> names;
    for (const auto& item : fs::directory_iterator(dir.path()))
        names.push_back(item.path().filename());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<fs::path> { "companion.log", "companion.log.1" }));

    // The newest file alone may hold fewer than asked for: the rest comes
    // from the older one, in order.
    const auto current = events_in(file);
    ASSERT_LT(current.size(), 20u);
    std::vector<std::string> last;
    for (const auto& line : log.last_lines(20))
        last.push_back(event_of(line));
    std::vector<std::string> expected;
    for (int i = 80; i < 100; ++i)
        expected.push_back("event " + std::to_string(i));
    EXPECT_EQ(last, expected);
}

// Neither path can be opened for writing: in one the parent is a file, and in the other a folder
// sits where the file should be. The changing command must still answer Ok, the failing read still
// reports its own error, and last_lines finds nothing.
TEST(companion_log, a_log_that_cannot_be_written_never_fails_a_command)
{
    hm::test::TempDir dir;
    hm::test::write_file(dir.path() / "a-file", "x");
    fs::create_directories(dir.path() / "a-folder" / "companion.log");
    const fs::path unwritable[] = {
        dir.path() / "a-file" / "companion.log",   // its folder is a file
        dir.path() / "a-folder" / "companion.log", // a folder in its place
    };
    for (const auto& file : unwritable) {
        hm::test::QuietApp app;
        AppState state;
        state.log = CompanionLog(file, std::nullopt);
        Context ctx { app, state, ServiceConfig { "https://hollowmere.example" } };
        CommandTable table;
        table.add("change", entry(Effect::Changes, [] { return CommandResult(Json("ok")); }));
        table.add("read", entry(Effect::Reads, [] {
            return CommandResult(std::unexpected(CommandError::invalid_input("no")));
        }));
        Reply r = hm::test::call_and_wait(table, ctx, "change", Json::object());
        EXPECT_EQ(r.status, Reply::Status::Ok) << file;
        EXPECT_EQ(r.body, "\"ok\"");
        r = hm::test::call_and_wait(table, ctx, "read", Json::object());
        EXPECT_EQ(r.status, Reply::Status::Error) << file;
        EXPECT_TRUE(state.log.last_lines(20).empty());
    }
}

// Only commands that change things get a started line with their arguments, followed by a done or
// failed line. Read commands log only failures, and a failure repeated with no success between is
// written once. So three failed status calls give one line, and a success followed by a failure
// gives the second. Refusals and unknown names are logged even for reads, and a thrown exception
// shows as an io failure.
TEST(companion_log, the_dispatch_writes_changes_with_their_outcome_and_each_new_failure_once)
{
    hm::test::TempDir dir;
    const fs::path file = dir.path() / "companion.log";
    hm::test::QuietApp app;
    AppState state;
    state.log = CompanionLog(file, std::nullopt);
    Context ctx { app, state, ServiceConfig { "https://hollowmere.example" } };
    BlockingPool pool;
    bool status_fails = true;
    CommandTable table;
    table.add("install", entry(Effect::Changes, [] { return CommandResult(Json("1.4.0")); }));
    table.add("remove", entry(Effect::Changes, [] {
        return CommandResult(std::unexpected(CommandError::busy()));
    }));
    table.add("status", entry(Effect::Reads, [&] {
        if (status_fails)
            return CommandResult(std::unexpected(CommandError::network("h.example", "could not connect")));
        return CommandResult(Json::object());
    }));
    table.add("throws", entry(Effect::Changes, []() -> CommandResult { throw std::runtime_error("boom"); }));
    auto call = [&](std::string_view name, const Json& args = Json::object()) {
        return hm::test::call_and_wait(table, ctx, pool, name, args);
    };

    EXPECT_EQ(call("install", Json { { "gameDir", "/g" } }).status, Reply::Status::Ok);
    EXPECT_EQ(call("remove").status, Reply::Status::Error);
    // A service that stays down is written once, and again after it answered.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(call("status").status, Reply::Status::Error);
    status_fails = false;
    EXPECT_EQ(call("status").status, Reply::Status::Ok);
    status_fails = true;
    EXPECT_EQ(call("status").status, Reply::Status::Error);
    EXPECT_EQ(call("status", Json { { "fail", 1 } }).status, Reply::Status::Rejected);
    EXPECT_EQ(call("nope").status, Reply::Status::Rejected);
    EXPECT_EQ(call("throws").status, Reply::Status::Error);

    const std::string down = "status: failed: network: could not reach h.example: could not connect";
    EXPECT_EQ(events_in(file),
        (std::vector<std::string> {
            R"(install {"gameDir":"/g"}: started)",
            R"(install: done: "1.4.0")",
            "remove {}: started",
            "remove: failed: busy: " + CommandError::busy().message(),
            down,
            down,
            "status: refused: invalid args `fail` for command `status`: expected a string or null, found number",
            "command nope not found",
            "throws {}: started",
            "throws: failed: io: background task failed: the task stopped with an exception: boom",
        }));
}

// XDG_STATE_HOME is pointed into the sandbox, so the log lands in the app id folder below it. The
// refused open_link call exits with 2 and leaves exactly two lines: the start line naming the tool
// and version, then the refusal. The report call uses a local service base, exits 0 and prints its
// clipboard text on standard error. The file holds no more than twenty lines here, so every one of
// them must end that text, in order.
TEST(companion_log, the_invoke_tool_starts_the_log_in_the_state_folder_and_the_report_ends_with_it)
{
    hm::test::SandboxHome sandbox;
    const fs::path state_home = sandbox.home() / "state";
    sandbox.env().set("XDG_STATE_HOME", state_home.string());
    const fs::path file = state_home / std::string(app_config::app_id) / "companion.log";

    // A refused call still starts the log; the usage error does not need it.
    auto invoked = hm::test::run_invoke({ "open_link", "{}" });
    EXPECT_EQ(invoked.exit_code, 2) << invoked.err;
    auto events = events_in(file);
    ASSERT_EQ(events.size(), 2u) << read_file(file);
    EXPECT_TRUE(events[0].starts_with("start: hollowmere-invoke " + std::string(app_config::version) + " on Linux "))
        << events[0];
    EXPECT_EQ(events[1], "open_link: refused: invalid args `url` for command `open_link`: missing required key");

    // The support report's last lines are the log's.
    invoked = hm::test::run_invoke({ "copy_support_report", "{}", "--service-base", "https://127.0.0.1:9" });
    EXPECT_EQ(invoked.exit_code, 0) << invoked.err;
    const auto log_lines = lines_of(read_file(file));
    std::string expected_end = "clipboard: Companion log (last 20 lines):\n";
    for (const auto& line : log_lines)
        expected_end += "clipboard:   " + line + "\n";
    EXPECT_TRUE(invoked.err.ends_with(expected_end)) << invoked.err << "\n---\n" << expected_end;
}
