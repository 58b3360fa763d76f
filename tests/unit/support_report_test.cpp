#include <gtest/gtest.h>

#include <future>

#include "app/command_registry.hpp"
#include "commands/app_config.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "diagnostics/support_report.hpp"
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
        // The name as the folder of a user, but not as any other folder or a word.
        { "/run/media/deck/SD card/SteamLibrary", "/run/media/<user>/SD card/SteamLibrary" },
        { "C:\\users\\deck\\AppData\\LocalLow", "C:\\users\\<user>\\AppData\\LocalLow" },
        { "Playing on a Steam Deck, deck mode", "Playing on a Steam Deck, deck mode" },
        { "at /srv/deck. Then", "at /srv/deck. Then" },
        { "file:///home/deck/Games/x.log and file:///Z:/home/deck/y", "file://~/Games/x.log and file:///Z:~/y" },
        { "mail deck@example.org or Deck.Owner+gk2@mail.example.co.uk", "mail <e-mail> or <e-mail>" },
        // Versions and plug-in names with "@" are no addresses.
        { "Cryptlink@1.4.2 [x@y] a@b.c", "Cryptlink@1.4.2 [x@y] a@b.c" },
    };
    for (const auto& c : on_linux)
        EXPECT_EQ(hide_personal_names(c.text, linux_player), c.hidden) << c.text;

    const PersonalNames windows_player { .home = "C:\\Users\\Ada Lovelace", .user_names = { "Ada Lovelace" } };
    const Case on_windows[] = {
        { "c:\\users\\ada lovelace\\Documents\\x", "~\\Documents\\x" },
        { "C:/Users/Ada Lovelace/x", "~/x" },
        { "D:\\Users\\Ada Lovelace\\x", "D:\\Users\\<user>\\x" },
        { "C:\\Users\\ADALOV~1\\AppData\\Local\\Temp\\x", "C:\\Users\\<user>\\AppData\\Local\\Temp\\x" },
        { "D:\\Users\\ADALOV~12\\x and D:\\Users\\ADALOV~\\x", "D:\\Users\\<user>\\x and D:\\Users\\ADALOV~\\x" },
        { "file:///C:/Users/Ada%20Lovelace/Documents/x", "file:///~/Documents/x" },
        { "file:///D:/Users/Ada%20Lovelace/x", "file:///D:/Users/<user>/x" },
    };
    for (const auto& c : on_windows)
        EXPECT_EQ(hide_personal_names(c.text, windows_player), c.hidden) << c.text;

    // Users named like the folders around the game: only their own folder is
    // theirs.
    const std::string library = "/mnt/games/SteamLibrary/steamapps/common/Graveyard Keeper 2";
    for (const char* word : { "steam", "common", "Games", "steamapps" }) {
        const PersonalNames player { .home = std::string("/home/") + word, .user_names = { word } };
        EXPECT_EQ(hide_personal_names(std::string("/home/") + word + "/.local/share/Steam/steamapps/common/GK2", player),
            "~/.local/share/Steam/steamapps/common/GK2")
            << word;
        EXPECT_EQ(hide_personal_names(library, player), library) << word;
        EXPECT_EQ(hide_personal_names("Z:\\home\\" + std::string(word) + "\\x", player), "~\\x") << word;
        EXPECT_EQ(hide_personal_names("/media/" + std::string(word) + "/x", player), "/media/<user>/x") << word;
    }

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
        .companion_log = { "2025-01-31T18:00:00Z [41] start: HOLLOWMERE Companion 1.0.3 on Linux",
            "2025-01-31T18:01:00Z [41] install_mod {\"gameDir\":\"/home/alice/Games/GK2\"}: started" },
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
        "  [Error  : Cryptlink] Cannot write C:\\users\\<user>\\AppData\\LocalLow\\x.json\n"
        "Companion log (last 20 lines):\n"
        "  2025-01-31T18:00:00Z [41] start: HOLLOWMERE Companion 1.0.3 on Linux\n"
        "  2025-01-31T18:01:00Z [41] install_mod {\"gameDir\":\"~/Games/GK2\"}: started\n");

    // Nothing found, nothing answered: the report says so.
    facts.game = std::unexpected(std::string("not found yet"));
    facts.server = std::unexpected(CommandError::network("hollowmere.example", "could not connect"));
    facts.latest = std::unexpected(CommandError::network("hollowmere.example", "could not connect"));
    facts.companion_log.clear();
    facts.releases_signed = false;
    const std::string bare = support_report_text(facts);
    EXPECT_NE(bare.find("\nReleases: not signed (size and SHA-256 from the service only)\nServer: "), std::string::npos)
        << bare;
    EXPECT_NE(bare.find("Server: no answer ("), std::string::npos) << bare;
    EXPECT_NE(bare.find("\nGame folder: not found yet\nCo-op mod: not installed, latest unknown ("), std::string::npos)
        << bare;
    EXPECT_TRUE(bare.ends_with("\nCompanion log (last 20 lines):\n  none\n")) << bare;
}

TEST(support_report, outside_text_stays_on_its_own_line)
{
    // Lines a plug-in wrote, with control characters, a bidirectional
    // override, a bare carriage return and a NUL.
    const std::string log = std::string("[Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2\n"
                                        "[Info   :   BepInEx] Loading [Cryptlink 1.4.2]\n"
                                        "[Message:   BepInEx] Chainloader startup complete\n"
                                        "[Error  : Cryptlink] bell\a escape\x1b[2J cr\rGame running: yes\n"
                                        "[Error  : Cryptlink] right-to-left \xE2\x80\xAEtxt.exe\n")
        + std::string("[Error  : Cryptlink] nul \0 and after\n", 37);
    GameFacts game {
        .game_dir = "/home/alice/GK2\nGame running: yes",
        .build_id = "1\n2",
        .installed = InstalledMod { .present = true, .version = "1.4.2\nHollowmereFixes: present" },
        .extra_plugins = { ExtraPlugin { "Evil\nCo-op mod: installed 9.9.dll", "Evil\nCo-op mod: installed 9.9.dll",
            false } },
        .last_run = LastRun { .findings = scan_bepinex_log(LogPieces { .head = log }) },
    };
    ServerStatus server;
    server.online = true;
    server.game = "0.9.4\r\nCompanion: v9.9.9\x1b]0;title\a" + std::string(5000, 'g');
    SupportFacts facts { .companion_version = "1.0.3",
        .system = "Linux",
        .game = game,
        .server = server,
        .latest = LatestMod { .name = "Cryptlink co-op", .version = "1.4.3" } };

    const std::string report = support_report_text(facts);
    EXPECT_EQ(report.find('\0'), std::string::npos);
    EXPECT_EQ(report.find('\r'), std::string::npos);
    EXPECT_EQ(report.find("\xE2\x80\xAE"), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t start = 0; start < report.size(); ++lines) {
        const std::size_t end = report.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = report.substr(start, end - start);
        for (char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
        EXPECT_LE(line.size(), 1500u) << line;
        start = end + 1;
    }
    // Each label once, where the report puts it: nothing outside forged one.
    for (const char* label : { "\nCompanion: ", "\nGame running: ", "\nCo-op mod: ", "\nHollowmereFixes: " }) {
        const std::size_t first = report.find(label);
        EXPECT_NE(first, std::string::npos) << label;
        EXPECT_EQ(report.find(label, first + 1), std::string::npos) << label << "\n" << report;
    }
    EXPECT_EQ(lines, 24u) << report;
    EXPECT_NE(report.find("  [Error  : Cryptlink] nul \xEF\xBF\xBD and after\n"), std::string::npos) << report;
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
    EXPECT_NE(invoked.err.find("clipboard: HOLLOWMERE Companion support report\nclipboard: Companion: v"
                  + std::string(app_config::version) + " on "),
        std::string::npos)
        << invoked.err;
    EXPECT_NE(invoked.err.find("clipboard: Game folder: ~/Games/Graveyard Keeper 2\n"), std::string::npos);
}
