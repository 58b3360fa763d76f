#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "launch/launch_commands.hpp"
#include "launch/launch_link.hpp"
#include "launch/play.hpp"
#include "platform/process.hpp"
#include "support/dev_service.hpp"
#include "support/recording_app.hpp"
#include "support/sandbox.hpp"
#include "text/text.hpp"

using namespace hm;
namespace fs = std::filesystem;

namespace {

using hm::test::RecordingApp;

// Stands in for the system's link handler: a program named xdg-open, first on
// PATH, that writes each argument it got on a line of its own and exits with
// a chosen code. No file appears when it was never started.
class RecordingOpener {
public:
    explicit RecordingOpener(test::ScopedEnv& env, int exit_code = 0)
    {
        m_record = m_dir.path() / "opened.txt";
        auto program = m_dir.path() / "bin" / "xdg-open";
        test::write_file(program,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + m_record.string() + "'; done\nexit "
                + std::to_string(exit_code) + "\n");
        fs::permissions(program, fs::perms::owner_all);
        auto old_path = std::getenv("PATH");
        env.set("PATH", (m_dir.path() / "bin").string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    }

    bool started() const { return fs::exists(m_record); }
    // The arguments of every start, one per line.
    std::string arguments() const { return started() ? test::read_file(m_record) : ""; }

private:
    test::TempDir m_dir;
    fs::path m_record;
};

// A game folder with the loader and the co-op mod in place.
void make_ready_game(const fs::path& dir, std::optional<std::string> mod_version)
{
    test::write_file(dir / "GraveyardKeeper2.exe", "MZ");
    fs::create_directories(dir / "GraveyardKeeper2_Data");
    test::write_file(dir / "winhttp.dll", "proxy");
    test::write_file(dir / "doorstop_config.ini", "[General]\nenabled = true\n");
    test::write_file(dir / "BepInEx/core/BepInEx.dll", "loader");
    test::write_file(dir / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "mod");
    if (mod_version)
        test::write_file(dir / "BepInEx/plugins/Cryptlink/hollowmere-version.txt", *mod_version);
}

std::string status_with_lobby(bool online, const Json& lobby)
{
    Json status = { { "online", online }, { "names", Json::array() }, { "lobby", lobby } };
    return status.dump();
}

CommandTable launch_table()
{
    CommandTable table;
    register_launch_commands(table);
    return table;
}

struct Outcome {
    Reply reply;
    Json body;
};

class LaunchCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_service = new test::DevService(); }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override
    {
        s_service->reset();
        m_mod_folder = m_sandbox.home() / "release";
        test::write_file(m_mod_folder / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "mod");
        s_service->publish_mod_folder("Cryptlink", "1.4.0", m_mod_folder);
        m_game = m_sandbox.home() / "Graveyard Keeper 2";
        make_ready_game(m_game, "1.4.0");
    }

    Outcome call(std::string_view name, const Json& args)
    {
        std::promise<Reply> done;
        auto reply = done.get_future();
        m_table.dispatch(m_ctx, m_pool, name, args, [&](Reply r) { done.set_value(std::move(r)); });
        Outcome outcome { reply.get(), nullptr };
        if (outcome.reply.status != Reply::Status::Rejected)
            outcome.body = Json::parse(outcome.reply.body);
        return outcome;
    }

    Outcome play() { return call("play", Json { { "gameDir", m_game.string() } }); }

    static test::DevService* s_service;
    test::SandboxHome m_sandbox;
    RecordingApp m_app;
    AppState m_state;
    Context m_ctx { m_app, m_state, s_service->service() };
    BlockingPool m_pool;
    CommandTable m_table = launch_table();
    fs::path m_mod_folder;
    fs::path m_game;
};

test::DevService* LaunchCommands::s_service = nullptr;

Json launch_error(std::string_view message) { return Json { { "kind", "launch" }, { "message", message } }; }

}

TEST(launch_links, are_written_byte_for_byte)
{
    EXPECT_EQ(plain_launch_link(), "steam://rungameid/4358690");
    EXPECT_EQ(lobby_launch_link("12345"), "steam://run/4358690//+connect_lobby 12345/");
    EXPECT_EQ(LaunchResult({ "steam://rungameid/4358690", false }).to_json().dump(),
        R"({"url":"steam://rungameid/4358690","into_lobby":false})");
}

TEST(launch_links, the_server_state_picks_the_link)
{
    auto status = [](bool online, std::optional<std::string> lobby) {
        ServerStatus s;
        s.online = online;
        s.lobby = std::move(lobby);
        return std::optional<ServerStatus>(s);
    };
    struct Case {
        const char* what;
        std::optional<ServerStatus> status;
        std::string url;
        bool into_lobby;
    };
    const std::string plain = "steam://rungameid/4358690";
    const Case cases[] = {
        { "online with a lobby", status(true, "12345"), "steam://run/4358690//+connect_lobby 12345/", true },
        { "white space and a line break around the digits", status(true, " \t12345\r\n"),
            "steam://run/4358690//+connect_lobby 12345/", true },
        { "largest 64-bit value", status(true, "18446744073709551615"),
            "steam://run/4358690//+connect_lobby 18446744073709551615/", true },
        { "a single zero", status(true, "0"), "steam://run/4358690//+connect_lobby 0/", true },
        { "leading zeros are kept", status(true, "00042"), "steam://run/4358690//+connect_lobby 00042/", true },
        { "offline with a valid lobby", status(false, "12345"), plain, false },
        { "offline with a bad lobby is never checked", status(false, "abc"), plain, false },
        { "online without a lobby", status(true, std::nullopt), plain, false },
        { "online with an empty lobby", status(true, ""), plain, false },
        { "online with a blank lobby", status(true, "  \n "), plain, false },
        { "status not fetched", std::nullopt, plain, false },
    };
    for (const auto& c : cases) {
        auto chosen = choose_launch_link(c.status);
        ASSERT_TRUE(chosen.has_value()) << c.what << ": " << chosen.error().message();
        EXPECT_EQ(chosen->url, c.url) << c.what;
        EXPECT_EQ(chosen->into_lobby, c.into_lobby) << c.what;
    }
}

TEST(launch_links, a_lobby_that_is_no_lobby_id_is_refused_by_its_trimmed_text)
{
    struct Case {
        std::string lobby;
        std::string named;
    };
    const Case cases[] = {
        { "18446744073709551616", "18446744073709551616" },    // one above 64 bits
        { "99999999999999999999", "99999999999999999999" },    // 20 digits, too large
        { "000000000000000000001", "000000000000000000001" },  // 21 digits, small value
        { "+12345", "+12345" },
        { "-12345", "-12345" },
        { " 123 45 ", "123 45" },
        { "12a45", "12a45" },
        { "lobby", "lobby" },
        { "1\xD9\xA3", "1\xD9\xA3" },  // a digit that is not ASCII
    };
    for (const auto& c : cases) {
        ServerStatus status;
        status.online = true;
        status.lobby = c.lobby;
        auto chosen = choose_launch_link(status);
        ASSERT_FALSE(chosen.has_value()) << c.lobby;
        EXPECT_EQ(chosen.error().to_json(),
            (Json { { "kind", "invalid_input" }, { "message", "invalid input: not a Steam lobby id: " + c.named } }));
    }
}

TEST(launch_links, the_installed_version_must_equal_the_published_one)
{
    EXPECT_TRUE(check_mod_version("1.4.0", "1.4.0").has_value());
    EXPECT_TRUE(check_mod_version(" 1.4.0\n", "1.4.0 ").has_value());
    struct Case {
        std::optional<std::string> installed;
        std::string published;
        std::string message;
    };
    const Case cases[] = {
        { "1.4", "1.4.0", "the co-op mod is out of date (installed 1.4, server wants 1.4.0); update it first" },
        { "1.5.0", "1.4.0", "the co-op mod is out of date (installed 1.5.0, server wants 1.4.0); update it first" },
        { "1.4.0\n", "1.3.0",
            "the co-op mod is out of date (installed 1.4.0\n, server wants 1.3.0); update it first" },
        { std::nullopt, "1.4.0",
            "the co-op mod is out of date (installed unknown, server wants 1.4.0); update it first" },
    };
    for (const auto& c : cases) {
        auto checked = check_mod_version(c.installed, c.published);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().kind(), ErrorKind::Outdated);
        EXPECT_EQ(checked.error().message(), c.message);
    }
}

TEST_F(LaunchCommands, play_joins_the_published_lobby)
{
    RecordingOpener opener(m_sandbox.env());
    s_service->set_status_json(status_with_lobby(true, "12345"));
    auto outcome = play();
    ASSERT_EQ(outcome.reply.status, Reply::Status::Ok) << outcome.reply.body;
    EXPECT_EQ(outcome.reply.body, R"({"url":"steam://run/4358690//+connect_lobby 12345/","into_lobby":true})");
    // One argument: the space inside the link does not split it.
    EXPECT_EQ(opener.arguments(), "steam://run/4358690//+connect_lobby 12345/\n");
    EXPECT_EQ(m_app.lines(), std::vector<std::string> { "Launching through Steam into HOLLOWMERE" });
}

TEST_F(LaunchCommands, play_starts_the_game_alone_without_a_usable_lobby)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        { "offline", [] { s_service->set_status_json(status_with_lobby(false, "12345")); } },
        { "empty lobby", [] { s_service->set_status_json(status_with_lobby(true, "")); } },
        { "blank lobby", [] { s_service->set_status_json(status_with_lobby(true, " \n ")); } },
        { "null lobby", [] { s_service->set_status_json(status_with_lobby(true, nullptr)); } },
        { "no lobby key", [] { s_service->set_status_json(R"({"online": true})"); } },
        { "status unreachable", [] { s_service->set_fault("/api/status", { .status = 503 }); } },
        { "status not JSON", [] { s_service->set_status_json("<html>"); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_service->clear_faults();
        RecordingApp app;
        Context ctx { app, m_state, s_service->service() };
        test::ScopedEnv env;
        RecordingOpener opener(env);
        c.arrange();
        auto launched = hm::play(ctx, m_game);
        ASSERT_TRUE(launched.has_value()) << launched.error().message();
        EXPECT_EQ(launched->to_json().dump(), R"({"url":"steam://rungameid/4358690","into_lobby":false})");
        EXPECT_EQ(opener.arguments(), "steam://rungameid/4358690\n");
        EXPECT_EQ(app.lines(),
            std::vector<std::string> { "Launching the game through Steam (no server lobby right now)" });
    }
}

TEST_F(LaunchCommands, play_refuses_a_bad_lobby_before_starting_anything)
{
    RecordingOpener opener(m_sandbox.env());
    s_service->set_status_json(status_with_lobby(true, " 12 345 "));
    auto outcome = play();
    EXPECT_EQ(outcome.body,
        (Json { { "kind", "invalid_input" }, { "message", "invalid input: not a Steam lobby id: 12 345" } }));
    EXPECT_FALSE(opener.started());
    EXPECT_TRUE(m_app.lines().empty());
}

TEST_F(LaunchCommands, play_checks_the_mod_version_only_when_the_manifest_arrives)
{
    RecordingOpener opener(m_sandbox.env());
    s_service->set_status_json(status_with_lobby(false, nullptr));

    make_ready_game(m_game, "1.4");
    auto outdated = play();
    EXPECT_EQ(outdated.body,
        (Json { { "kind", "outdated" },
            { "message", "the co-op mod is out of date (installed 1.4, server wants 1.4.0); update it first" } }));
    EXPECT_FALSE(opener.started());

    fs::remove(m_game / "BepInEx/plugins/Cryptlink/hollowmere-version.txt");
    auto unknown = play();
    EXPECT_EQ(unknown.body["message"],
        "the co-op mod is out of date (installed unknown, server wants 1.4.0); update it first");
    EXPECT_FALSE(opener.started());

    // An old mod still starts when the manifest cannot be had.
    make_ready_game(m_game, "1.3.9");
    s_service->set_fault("/download/latest.json", { .status = 500 });
    auto launched = play();
    EXPECT_EQ(launched.reply.status, Reply::Status::Ok) << launched.reply.body;
    EXPECT_EQ(opener.arguments(), "steam://rungameid/4358690\n");
}

TEST_F(LaunchCommands, play_reports_the_first_failed_check)
{
    RecordingOpener opener(m_sandbox.env());
    s_service->set_status_json(status_with_lobby(true, "12345"));

    fs::remove_all(m_game / "BepInEx/plugins/Cryptlink");
    EXPECT_EQ(play().body,
        (Json { { "kind", "not_installed" }, { "message", "the co-op mod is not installed" } }));

    fs::remove(m_game / "winhttp.dll");
    EXPECT_EQ(play().body["kind"], "bepinex_missing");

    EXPECT_EQ(call("play", Json { { "gameDir", "  " } }).body,
        (Json { { "kind", "invalid_input" }, { "message", "invalid input: game folder is empty" } }));
    EXPECT_EQ(call("play", Json { { "gameDir", (m_sandbox.home() / "nowhere").string() } }).body["kind"],
        "invalid_game_dir");
    EXPECT_EQ(call("play", Json::object()).reply.status, Reply::Status::Rejected);
    EXPECT_FALSE(opener.started());
}

TEST_F(LaunchCommands, play_answers_busy_while_the_lock_is_held_even_with_the_game_running)
{
    RecordingOpener opener(m_sandbox.env());
    m_state.is_game_running = [] { return true; };
    EXPECT_EQ(play().body["kind"], "game_running");
    {
        auto held = BusyLock::try_acquire(m_state.busy_lock);
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(play().body, (Json { { "kind", "busy" }, { "message", "another operation is already running" } }));
        // A bad folder is reported before the lock is even tried.
        EXPECT_EQ(call("play", Json { { "gameDir", "" } }).body["kind"], "invalid_input");
    }
    m_state.is_game_running = [] { return false; };
    EXPECT_EQ(play().reply.status, Reply::Status::Ok);
    EXPECT_TRUE(opener.started());
}

TEST_F(LaunchCommands, play_fails_with_launch_when_the_system_refuses_the_link)
{
    RecordingOpener opener(m_sandbox.env(), 4);
    s_service->set_status_json(status_with_lobby(false, nullptr));
    EXPECT_EQ(play().body,
        launch_error("could not launch the game: the system did not accept steam://rungameid/4358690 "
                     "(is Steam installed?)"));
    EXPECT_TRUE(opener.started());
    EXPECT_TRUE(m_app.lines().empty());
}

TEST_F(LaunchCommands, play_fails_with_launch_when_no_opener_can_be_run)
{
    // curl keeps working from its own folder; xdg-open is nowhere.
    auto curl = platform::run_captured("sh", { "-c", "command -v curl" });
    ASSERT_TRUE(curl && curl->exit_code == 0);
    test::TempDir bin;
    fs::create_symlink(std::string(text::trim_unicode(curl->out)), bin.path() / "curl");
    m_sandbox.env().set("PATH", bin.path().string());
    s_service->set_status_json(status_with_lobby(false, nullptr));
    EXPECT_EQ(play().body,
        launch_error("could not launch the game: could not run xdg-open: No such file or directory (os error 2)"));
}

TEST_F(LaunchCommands, open_link_opens_only_addresses_of_the_service)
{
    const std::string base = s_service->base();
    const std::string host = s_service->service().host();
    for (const std::string& url : { base, base + "/", base + "/discord", base + "/a/b.c_d-e?x=1#top" }) {
        test::ScopedEnv env;
        RecordingOpener opener(env);
        auto outcome = call("open_link", Json { { "url", url } });
        EXPECT_EQ(outcome.reply.body, "null") << url;
        EXPECT_EQ(opener.arguments(), url + "\n");
    }

    std::string upper = base;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string refused[] = {
        base + ".evil.example",
        base + ":443",
        base + "x/discord",
        "https://hollowmere.example/discord",
        upper,
        base + "/a b",
        base + "/%41",
        base + "/a&b",
        base + "/../etc",
        base + "/a..b",
        " " + base,
        base + " ",
        base + "/\xC3\xA9",
        "",
        "file:///etc/passwd",
        "--help",
    };
    for (const auto& url : refused) {
        test::ScopedEnv env;
        RecordingOpener opener(env);
        auto outcome = call("open_link", Json { { "url", url } });
        EXPECT_EQ(outcome.body,
            (Json { { "kind", "invalid_input" }, { "message", "invalid input: not a " + host + " link: " + url } }))
            << url;
        EXPECT_FALSE(opener.started()) << url;
    }
}

TEST_F(LaunchCommands, open_link_reports_a_refusing_system_and_ignores_the_lock)
{
    RecordingOpener opener(m_sandbox.env(), 3);
    auto held = BusyLock::try_acquire(m_state.busy_lock);
    m_state.is_game_running = [] { return true; };
    const std::string url = s_service->url("/discord");
    EXPECT_EQ(call("open_link", Json { { "url", url } }).body,
        launch_error("could not launch the game: the system did not accept " + url + " (is Steam installed?)"));
    EXPECT_TRUE(opener.started());
    EXPECT_EQ(call("open_link", Json { { "url", 5 } }).reply.status, Reply::Status::Rejected);
}
