#include <gtest/gtest.h>

#include <future>

#include "app/command_registry.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "game/support_report.hpp"
#include "support/command_call.hpp"
#include "support/dev_service.hpp"
#include "support/quiet_app.hpp"
#include "support/recording_app.hpp"
#include "support/sandbox.hpp"

using namespace hm;
using hm::test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(support_report, hides_the_home_folder_and_the_user_name)
{
    struct Case {
        const char* text;
        const char* hidden;
    };
    const PersonalNames linux_player { .home = "/home/deck", .user_names = { "deck", "Deck" } };
    const Case on_linux[] = {
        { "Game folder: /home/deck/.local/share/Steam/steamapps/common/Graveyard Keeper 2",
            "Game folder: ~/.local/share/Steam/steamapps/common/Graveyard Keeper 2" },
        { "/home/deck", "~" },
        { "'Z:\\home\\deck\\Games\\GK2\\BepInEx\\plugins\\Cryptlink\\Cryptlink.dll'",
            "'~\\Games\\GK2\\BepInEx\\plugins\\Cryptlink\\Cryptlink.dll'" },
        { "z:\\HOME\\DECK\\x and Z:/home/deck/y", "~\\x and Z:~/y" },
        // Another folder that merely starts with the name is left alone.
        { "/home/deckhand/x /home/deck.old/x", "/home/deckhand/x /home/deck.old/x" },
        // The name as a folder anywhere else, but not as a word.
        { "/run/media/deck/SD card/SteamLibrary", "/run/media/<user>/SD card/SteamLibrary" },
        { "C:\\users\\deck\\AppData\\LocalLow", "C:\\users\\<user>\\AppData\\LocalLow" },
        { "Playing on a Steam Deck, deck mode", "Playing on a Steam Deck, deck mode" },
        { "at /srv/deck. Then", "at /srv/<user>. Then" },
    };
    for (const auto& c : on_linux)
        EXPECT_EQ(hide_personal_names(c.text, linux_player), c.hidden) << c.text;

    const PersonalNames windows_player { .home = "C:\\Users\\Ada Lovelace", .user_names = { "Ada Lovelace" } };
    const Case on_windows[] = {
        { "c:\\users\\ada lovelace\\Documents\\x", "~\\Documents\\x" },
        { "C:/Users/Ada Lovelace/x", "~/x" },
        { "D:\\Backups\\Ada Lovelace\\x", "D:\\Backups\\<user>\\x" },
    };
    for (const auto& c : on_windows)
        EXPECT_EQ(hide_personal_names(c.text, windows_player), c.hidden) << c.text;

    // A home at the root would hide every path; names with separators or
    // dots are no user's.
    const PersonalNames odd { .home = "/", .user_names = { "", ".", "a/b" } };
    EXPECT_EQ(hide_personal_names("/x/./a/b", odd), "/x/./a/b");
}

TEST(support_report, tells_the_whole_story_in_plain_text)
{
    const std::string log = "[Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2\r\n"
                            "[Info   :   BepInEx] Loading [Cryptlink 1.4.2]\r\n"
                            "[Error  :   BepInEx] Error loading [Cryptlink 1.4.2] : Could not load file "
                            "'Z:\\home\\alice\\Games\\GK2\\BepInEx\\plugins\\Cryptlink\\Cryptlink.dll'\r\n"
                            "[Info   :   BepInEx] Loading [HollowmereFixes 1.0.1]\r\n"
                            "[Message:   BepInEx] Chainloader startup complete\r\n"
                            "[Error  : Cryptlink] Cannot write C:\\users\\alice\\AppData\\LocalLow\\x.json\r\n";
    GameFacts game {
        .game_dir = "/home/alice/Games/GK2",
        .build_id = "16042001",
        .bepinex = BepInExStatus { .ok = true,
            .winhttp = true,
            .core = true,
            .doorstop_enabled = std::nullopt,
            .proton = ProtonStatus { .winhttp_override = WinhttpOverride::Prefix, .prefix_exists = true } },
        .installed = InstalledMod { .present = true, .version = "1.4.2", .fixes_present = true },
        .extra_plugins = { ExtraPlugin { "test_plugin.dll", "test_plugin.dll", true },
            ExtraPlugin { "OtherMod.dll", "OtherMod/OtherMod.dll", false } },
        .running = false,
        .last_run = LastRun { .log_time = std::chrono::sys_days { std::chrono::year { 2025 } / 1 / 31 } + 18h + 4min,
            .findings = scan_bepinex_log(LogPieces { .head = log }),
            .before_install = true },
    };
    ServerStatus server;
    server.online = true;
    server.names = { "Moss", "Wren" };
    server.max_players = 6;
    server.steam_build = 16042001;
    server.game = "0.9.4";
    LatestMod latest { .name = "Cryptlink co-op", .version = "1.4.3" };
    SupportFacts facts { .companion_version = "1.0.3",
        .system = "Linux 6.1.0-18-amd64, Debian GNU/Linux 12 (bookworm)",
        .game = game,
        .server = server,
        .latest = latest,
        .releases_signed = true };

    const std::string report = hide_personal_names(support_report_text(facts),
        PersonalNames { .home = "/home/alice", .user_names = { "alice" } });
    EXPECT_EQ(report,
        "HOLLOWMERE Companion support report\n"
        "Companion: v1.0.3 on Linux 6.1.0-18-amd64, Debian GNU/Linux 12 (bookworm)\n"
        "Releases: signed (every download checked against the release keys)\n"
        "Server: online, 2 of 6 on watch, game 0.9.4\n"
        "Game folder: ~/Games/GK2\n"
        "Game build: 16042001, server 16042001 (same)\n"
        "Game running: no\n"
        "BepInEx: ready (winhttp.dll yes, BepInEx.dll yes, doorstop enabled not set; Proton: winhttp override in "
        "the game's prefix)\n"
        "Co-op mod: installed 1.4.2, latest 1.4.3\n"
        "HollowmereFixes: present\n"
        "Other plug-ins: test_plugin.dll (known to break the game), OtherMod/OtherMod.dll\n"
        "Last game: BepInEx/LogOutput.log written 2025-01-31T18:04:00Z, before the last install; co-op mod not "
        "loaded\n"
        "BepInEx in the log: 5.4.23.2\n"
        "Plug-ins loading: Cryptlink 1.4.2, HollowmereFixes 1.0.1\n"
        "Start-up lines:\n"
        "  [Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2\n"
        "  [Info   :   BepInEx] Loading [Cryptlink 1.4.2]\n"
        "  [Error  :   BepInEx] Error loading [Cryptlink 1.4.2] : Could not load file "
        "'~\\Games\\GK2\\BepInEx\\plugins\\Cryptlink\\Cryptlink.dll'\n"
        "  [Info   :   BepInEx] Loading [HollowmereFixes 1.0.1]\n"
        "  [Message:   BepInEx] Chainloader startup complete\n"
        "Error lines:\n"
        "  [Error  :   BepInEx] Error loading [Cryptlink 1.4.2] : Could not load file "
        "'~\\Games\\GK2\\BepInEx\\plugins\\Cryptlink\\Cryptlink.dll'\n"
        "  [Error  : Cryptlink] Cannot write C:\\users\\<user>\\AppData\\LocalLow\\x.json\n");

    // Nothing found, nothing answered: the report says so.
    facts.game = std::unexpected(std::string("not found yet"));
    facts.server = std::unexpected(CommandError::network("hollowmere.example", "could not connect"));
    facts.latest = std::unexpected(CommandError::network("hollowmere.example", "could not connect"));
    facts.releases_signed = false;
    const std::string bare = support_report_text(facts);
    EXPECT_NE(bare.find("\nReleases: not signed (size and SHA-256 from the service only)\nServer: "), std::string::npos)
        << bare;
    EXPECT_NE(bare.find("Server: no answer ("), std::string::npos) << bare;
    EXPECT_NE(bare.find("\nGame folder: not found yet\nCo-op mod: not installed, latest unknown ("), std::string::npos)
        << bare;
}

TEST(support_report, the_command_copies_the_report_and_returns_it)
{
    hm::test::SandboxHome sandbox;
    const fs::path home = sandbox.home() / "home" / "zed-player";
    sandbox.env().set("HOME", home.string());
    sandbox.env().set("USER", "zed-player");
    const fs::path game = home / "Games" / "Graveyard Keeper 2";
    hm::test::make_game_with_loader(game);
    write_file(game / "BepInEx" / "plugins" / "Cryptlink" / "Cryptlink.dll", "MZ");
    write_file(game / "BepInEx" / "plugins" / "Cryptlink" / "hollowmere-version.txt", "1.4.2\n");
    write_file(game / "BepInEx" / "plugins" / "HollowmereFixes" / "HollowmereFixes.dll", "MZ");
    std::string wine_home = "Z:" + home.string();
    std::ranges::replace(wine_home, '/', '\\');
    write_file(game / "BepInEx" / "LogOutput.log",
        "[Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2\r\n"
        "[Info   :   BepInEx] Loading [Cryptlink 1.4.2]\r\n"
        "[Info   :   BepInEx] Loading [HollowmereFixes 1.0.1]\r\n"
        "[Error  : Cryptlink] Cannot read "
            + wine_home + "\\Games\\x.cfg\r\n");

    hm::test::DevService service;
    hm::test::TempDir mod;
    write_file(mod.path() / "BepInEx" / "plugins" / "Cryptlink" / "Cryptlink.dll", "MZ");
    service.publish_mod_folder("Cryptlink co-op", "1.4.2", mod.path());
    service.set_status_json(R"({"online": true, "names": ["Moss"], "maxPlayers": 6, "steamBuild": 17834521})");

    test::RecordingApp app;
    AppState state;
    Context ctx { app, state, service.service() };
    CommandTable table = make_command_table();
    Reply r = hm::test::call_and_wait(table, ctx, "copy_support_report", Json { { "gameDir", game.string() } });
    ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
    const Json reply = Json::parse(r.body);
    ASSERT_EQ(app.copied().size(), 1u);
    const Json expected_reply { { "text", app.copied().front() } };
    EXPECT_EQ(reply, expected_reply);
    const std::string text = app.copied().front();
    EXPECT_EQ(text.find("zed-player"), std::string::npos) << text;
    EXPECT_EQ(text.find(sandbox.home().string()), std::string::npos) << text;
    for (const char* line : { "\nServer: online, 1 of 6 on watch\n", "\nGame folder: ~/Games/Graveyard Keeper 2\n",
             "\nCo-op mod: installed 1.4.2, latest 1.4.2\n", "\nHollowmereFixes: present\n",
             "; co-op mod loaded\n", "\n  [Error  : Cryptlink] Cannot read ~\\Games\\x.cfg\n" })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // A folder that is not a game's is reported, not refused; no folder at all too.
    r = hm::test::call_and_wait(table, ctx, "copy_support_report", Json { { "gameDir", (home / "nope").string() } });
    ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
    EXPECT_NE(app.copied().back().find("Game folder: ~/nope is not a Graveyard Keeper 2 folder: folder does not exist\n"),
        std::string::npos)
        << app.copied().back();
    r = hm::test::call_and_wait(table, ctx, "copy_support_report", Json::object());
    ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
    EXPECT_NE(app.copied().back().find("Game folder: not found yet\n"), std::string::npos);
    r = hm::test::call_and_wait(table, ctx, "copy_support_report", Json { { "gameDir", 7 } });
    EXPECT_EQ(r.status, Reply::Status::Rejected);

    // Without a clipboard the command fails and says why.
    test::QuietApp no_clipboard;
    Context bare { no_clipboard, state, service.service() };
    r = hm::test::call_and_wait(table, bare, "copy_support_report", Json { { "gameDir", game.string() } });
    EXPECT_EQ(r.body, R"({"kind":"io","message":"copying the report to the clipboard: there is no clipboard here"})");

    // The command-line tool prints what it would copy.
    auto invoked = hm::test::run_invoke(
        { "copy_support_report", to_wire(Json { { "gameDir", game.string() } }), "--service-base", service.base() });
    EXPECT_EQ(invoked.exit_code, 0) << invoked.err;
    EXPECT_NE(invoked.err.find("clipboard: HOLLOWMERE Companion support report\nclipboard: Companion: v1.0.3 on "),
        std::string::npos)
        << invoked.err;
    EXPECT_NE(invoked.err.find("clipboard: Game folder: ~/Games/Graveyard Keeper 2\n"), std::string::npos);
}
