/*
 * Unit tests for how the program decides whether Proton will load the game's own winhttp.dll, and
 * for the fix that edits the prefix's user.reg. World builds a sandboxed Steam layout: a Steam
 * root, a separate library holding the game, and on request the Proton prefix and account
 * localconfig.vdf files. Harness wraps a World with a recording app, app state and the command
 * table, and runs commands by name through call_and_wait on a blocking pool. The tests check the
 * verdicts of bepinex_status, the refusals of require_bepinex and of the commands, and
 * fix_proton's rewrite, backup, repeat behaviour and byte preservation. Every case builds its own
 * World or Harness, so no files carry over between cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "app/command_registry.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "game/game_location.hpp"
#include "game/inspection.hpp"
#include "proton/proton.hpp"
#include "support/command_call.hpp"
#include "support/recording_app.hpp"
#include "support/sandbox.hpp"
#include "support/wine_prefix.hpp"

using namespace hm;
using hm::test::read_file;
using hm::test::user_reg_text;
using hm::test::WinhttpInPrefix;
using hm::test::write_file;
namespace fs = std::filesystem;

namespace {

// The launch options that the refusal messages recommend, quoted as a player would type them;
// local_state echoes this exact text back.
const std::string launch_text = R"(WINEDLLOVERRIDES="winhttp=n,b" %command%)";

// A Linux machine as Steam leaves it: a Steam root in the data folder, a
// second library holding the game with its loader, and (when asked) the
// game's Proton prefix and accounts with launch options.
struct World {
    hm::test::SandboxHome home;
    // The Steam root and the library are kept apart, so the prefix has to be found from the game's
    // own library rather than from the Steam root.
    fs::path steam_root = home.home() / ".local" / "share" / "Steam";
    fs::path library = home.home() / "games" / "SteamLibrary";
    fs::path game = library / "steamapps" / "common" / "Graveyard Keeper 2";
    // The compatdata folder is named after the same app id that localconfig_text files the launch
    // options under, so the prefix and the options belong to one game.
    fs::path prefix = library / "steamapps" / "compatdata" / "4358690" / "pfx";
    fs::path user_reg = prefix / "user.reg";

    World()
    {
        // Only the Steam root and the game are made here; the prefix exists only after
        // make_prefix, which is what the prefix_exists checks depend on.
        fs::create_directories(steam_root / "steamapps");
        hm::test::make_game_with_loader(game);
    }

    void make_prefix(WinhttpInPrefix winhttp) { hm::test::write_proton_prefix(library, winhttp); }
    fs::path localconfig(const std::string& account) const
    {
        // Tests create a folder at this path instead of a file to stand for an account whose
        // localconfig.vdf cannot be read.
        return steam_root / "userdata" / account / "config" / "localconfig.vdf";
    }
};

// A localconfig.vdf with the game's launch options, quoted as Steam writes them.
std::string localconfig_text(const std::string& launch_options, const std::string& apps_key = "apps",
    const std::string& options_key = "LaunchOptions")
{
    // Backslash-escapes quotes and backslashes as VDF stores them, e.g.
    // WINEDLLOVERRIDES="winhttp=n,b" becomes WINEDLLOVERRIDES=\"winhttp=n,b\".
    std::string escaped;
    for (char c : launch_options) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    // Another app (1145360) comes first with its own LaunchOptions, so a reader has to pick the
    // game's entry. apps_key and options_key change only the game's path, which lets a case vary
    // the letter case of the keys.
    return "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
           "\t\t\t\t\""
        + apps_key + "\"\n\t\t\t\t{\n\t\t\t\t\t\"1145360\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"-dx11\"\n"
                     "\t\t\t\t\t}\n\t\t\t\t\t\"4358690\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LastPlayed\"\t\t\"1797203974\"\n"
                     "\t\t\t\t\t\t\""
        + options_key + "\"\t\t\"" + escaped + "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

// The same file with the player's name, which Steam writes as it got it.
std::string with_persona_name(std::string localconfig, const std::string& name)
{
    const std::string apps = "\t\t\t\t\"apps\"";
    // Expects the default apps key and its four-tab indent; with a different key, find returns
    // npos and insert throws std::out_of_range.
    localconfig.insert(localconfig.find(apps), "\t\t\t\t\"PersonaName\"\t\t\"" + name + "\"\n");
    return localconfig;
}

// Owns a fresh World per test, so commands act on files no other test touches; app records the
// messages the commands send, and state holds the busy lock and the running-game check.
struct Harness {
    World world;
    hm::test::RecordingApp app;
    AppState state;
    // The service address is never reached in these tests; play and install_mod are expected to
    // stop at the loader check first.
    Context ctx { app, state, ServiceConfig { "https://hollowmere.example" } };
    BlockingPool pool;
    CommandTable table = make_command_table();

    Reply call(std::string_view name, const std::string& game_dir)
    {
        // Sends the folder as the gameDir argument, runs the command on the pool and blocks until
        // it replies.
        return hm::test::call_and_wait(table, ctx, pool, name, Json { { "gameDir", game_dir } });
    }
    Reply fix() { return call("fix_proton", world.game.string()); }
};

std::string error_json(const std::string& kind, const std::string& message)
{
    // Expected error bodies go through to_wire as well, so replies can be compared as whole
    // strings, key order included.
    return to_wire(Json { { "kind", kind }, { "message", message } });
}

}

TEST(proton_status, finds_the_override_in_the_prefix_or_the_launch_options)
{
    // An account with no text gets a folder at its localconfig.vdf path instead of a file.
    struct Account {
        std::string id;
        // Empty: a folder stands where the file should be.
        std::optional<std::string> localconfig;
    };
    struct Case {
        const char* what;
        std::optional<WinhttpInPrefix> prefix;
        std::vector<Account> accounts;
        const char* found;
    };
    // A well-formed localconfig whose launch options set winhttp to native then built-in.
    const std::string overriding = localconfig_text(launch_text);
    // Per these cases, the launch options are read as a shell and Wine would read them: they count
    // only when %command% follows, the last winhttp entry wins, and an unset or a subshell export
    // drops them. Accounts that are broken, unreadable or not numeric are skipped. An override to
    // built-in in the only account beats a fixed prefix, while another account that leaves winhttp
    // alone lets the prefix count.
    const Case cases[] = {
        { "no prefix and no userdata at all", std::nullopt, {}, "missing" },
        { "the prefix prefers the native DLL", WinhttpInPrefix::NativeFirst, {}, "prefix" },
        { "the prefix names winhttp as built-in only", WinhttpInPrefix::BuiltinOnly, {}, "missing" },
        { "the prefix has overrides, not winhttp", WinhttpInPrefix::NotNamed, {}, "missing" },
        { "launch options before the first start", std::nullopt, { { "12345", overriding } }, "launch_options" },
        { "launch options, unquoted, among other variables", std::nullopt,
            { { "12345", localconfig_text("PROTON_LOG=1 WINEDLLOVERRIDES=winhttp=n,b gamemoderun %command%") } },
            "launch_options" },
        { "launch options without %command%", std::nullopt,
            { { "12345", localconfig_text("WINEDLLOVERRIDES=\"winhttp=n,b\"") } }, "missing" },
        { "launch options setting winhttp built-in", WinhttpInPrefix::NotNamed,
            { { "12345", localconfig_text("WINEDLLOVERRIDES=\"winhttp=b\" %command%") } }, "missing" },
        { "launch options outrank a built-in prefix entry", WinhttpInPrefix::BuiltinOnly, { { "12345", overriding } },
            "launch_options" },
        { "key case differs", std::nullopt, { { "12345", localconfig_text(launch_text, "Apps", "launchoptions") } },
            "launch_options" },
        { "several accounts, the second sets it", std::nullopt,
            { { "11111", localconfig_text("-skipintro") }, { "22222", overriding } }, "launch_options" },
        { "an unreadable localconfig.vdf beside a good one", std::nullopt,
            { { "11111", std::nullopt }, { "22222", "\xff" + overriding }, { "33333", overriding } },
            "launch_options" },
        { "only unreadable or broken localconfig.vdf files", std::nullopt,
            { { "11111", std::nullopt }, { "22222", "\xff" + overriding },
                { "33333", overriding.substr(0, overriding.size() - 4) } },
            "missing" },
        { "a folder under userdata that is not an account", std::nullopt, { { "anonymous", overriding } }, "missing" },
        // Wine asks WINEDLLOVERRIDES before the registry.
        { "a fixed prefix, but the only account's options load the built-in copy", WinhttpInPrefix::NativeFirst,
            { { "12345", localconfig_text("WINEDLLOVERRIDES=winhttp=b %command%") } }, "missing" },
        { "a fixed prefix and another account that leaves winhttp alone", WinhttpInPrefix::NativeFirst,
            { { "11111", localconfig_text("WINEDLLOVERRIDES=winhttp=b %command%") }, { "22222", localconfig_text("-dx11") } },
            "prefix" },
        { "options whose last entry for winhttp is built-in", std::nullopt,
            { { "12345", localconfig_text("WINEDLLOVERRIDES=\"winhttp=n,b;winhttp=b\" %command%") } }, "missing" },
        { "options that unset it again", std::nullopt,
            { { "12345", localconfig_text("WINEDLLOVERRIDES=winhttp=n,b env -u WINEDLLOVERRIDES %command%") } },
            "missing" },
        { "options that export it", std::nullopt,
            { { "12345", localconfig_text("export WINEDLLOVERRIDES=\"winhttp.dll=n,b\"; %command%") } },
            "launch_options" },
        { "a byte that is not UTF-8 elsewhere in the file", std::nullopt,
            { { "12345", with_persona_name(overriding, "Jos\xe9") } }, "launch_options" },
    };
    for (const auto& c : cases) {
        // A fresh World for each case, so prefixes and accounts from earlier cases are gone.
        World world;
        if (c.prefix)
            world.make_prefix(*c.prefix);
        for (const auto& account : c.accounts) {
            if (account.localconfig)
                write_file(world.localconfig(account.id), *account.localconfig);
            else
                fs::create_directories(world.localconfig(account.id));
        }
        BepInExStatus status = bepinex_status(world.game);
        // status.proton is present in every case because the game always sits inside a Steam
        // library here.
        ASSERT_TRUE(status.proton) << c.what;
        EXPECT_EQ(status.proton->to_json()["override"], c.found) << c.what;
        EXPECT_EQ(status.proton->prefix_exists, c.prefix.has_value()) << c.what;
        // ok follows the override alone: it is true exactly when the override was found somewhere.
        EXPECT_EQ(status.ok, std::string(c.found) != "missing") << c.what;
    }
}

TEST(proton_status, is_null_for_a_game_outside_any_steam_library)
{
    World world;
    hm::test::TempDir elsewhere;
    fs::path game = elsewhere.path() / "GK2";
    // The copy sits outside any library, so the launch options written for account 12345 must not
    // matter to it.
    fs::copy(world.game, game, fs::copy_options::recursive);
    write_file(world.localconfig("12345"), localconfig_text(launch_text));

    BepInExStatus status = bepinex_status(game);
    // No Proton details at all, and the loader check passes, since nothing ties this copy to a
    // prefix.
    EXPECT_FALSE(status.proton);
    EXPECT_TRUE(status.ok);
    EXPECT_TRUE(require_bepinex(game));
}

TEST(proton_status, local_state_reports_it_and_the_loader_check_refuses_without_it)
{
    Harness h;
    Reply r = h.call("local_state", h.world.game.string());
    ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
    Json state = Json::parse(r.body);
    // With no prefix and no launch options the report is missing, yet it still names the prefix
    // path Steam would use and the launch options to set.
    EXPECT_EQ(to_wire(state["bepinex"]),
        R"({"ok":false,"winhttp":true,"core":true,"doorstop_enabled":null,)"
        R"("proton":{"override":"missing","prefix_exists":false,"prefix":)"
            + Json(h.world.prefix.string()).dump() + R"(,"launch_options":)" + Json(launch_text).dump() + "}}");

    // The same refusal is expected from require_bepinex and from the play command.
    const std::string refusal = "Proton will not load BepInEx: Wine loads its own winhttp.dll; use Fix for Proton in "
                                "the companion, or set the game's Steam launch options to "
        + launch_text;
    auto required = require_bepinex(h.world.game);
    ASSERT_FALSE(required);
    EXPECT_EQ(to_wire(required.error().to_json()), error_json("proton_override", refusal));
    // play stops at the loader check, before the service is asked.
    r = h.call("play", h.world.game.string());
    EXPECT_EQ(r.body, error_json("proton_override", refusal));
    // A missing proxy DLL is still named first.
    fs::remove(h.world.game / "winhttp.dll");
    EXPECT_EQ(require_bepinex(h.world.game).error().kind(), ErrorKind::BepinexMissing);
}

TEST(fix_proton, sets_the_override_once_keeping_the_original_beside_it)
{
    Harness h;
    // A prefix whose DllOverrides section does not mention winhttp, so the fix has to add the
    // entry.
    h.world.make_prefix(WinhttpInPrefix::NotNamed);
    const std::string original = read_file(h.world.user_reg);
    const std::string fixed_reply = to_wire(Json { { "user_reg", h.world.user_reg.string() }, { "changed", true } });

    Reply r = h.fix();
    ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
    EXPECT_EQ(r.body, fixed_reply);
    EXPECT_EQ(read_file(h.world.user_reg), user_reg_text(WinhttpInPrefix::NativeFirst));
    // The original is kept beside user.reg under this fixed name.
    const fs::path backup = h.world.prefix / "user.reg.hollowmere-backup";
    EXPECT_EQ(read_file(backup), original);
    EXPECT_EQ(h.app.take(), std::vector<std::string> { "Proton set to load the game's winhttp.dll" });
    // No temporary file is left beside user.reg once the fix has finished.
    EXPECT_FALSE(fs::exists(h.world.prefix / "user.reg.tmp"));
    BepInExStatus status = bepinex_status(h.world.game);
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.proton->winhttp_override, WinhttpOverride::Prefix);

    // A second fix changes nothing and says so.
    r = h.fix();
    // An already native-first entry is left alone: changed is false and no message is sent.
    EXPECT_EQ(r.body, to_wire(Json { { "user_reg", h.world.user_reg.string() }, { "changed", false } }));
    EXPECT_EQ(read_file(h.world.user_reg), user_reg_text(WinhttpInPrefix::NativeFirst));
    EXPECT_TRUE(h.app.take().empty());

    // Wine may write the entry back as built-in; a later fix keeps the first backup.
    write_file(h.world.user_reg, user_reg_text(WinhttpInPrefix::BuiltinOnly));
    r = h.fix();
    EXPECT_EQ(r.body, fixed_reply);
    EXPECT_EQ(read_file(h.world.user_reg), user_reg_text(WinhttpInPrefix::NativeFirst));
    // The backup is not replaced: it still holds the file as it was before the first fix.
    EXPECT_EQ(read_file(backup), original);
}

TEST(fix_proton, refuses_and_leaves_the_prefix_alone)
{
    const std::string no_prefix = "Proton will not load BepInEx: the game has no Proton prefix yet; start Graveyard "
                                  "Keeper 2 once through Steam, then try again, or set its Steam launch options to "
        + launch_text;
    {
        Harness h;
        // Without a prefix the fix refuses and creates nothing, not even the compatdata folder.
        EXPECT_EQ(h.fix().body, error_json("proton_override", no_prefix));
        EXPECT_FALSE(fs::exists(h.world.library / "steamapps" / "compatdata"));
    }
    {
        Harness h;
        h.world.make_prefix(WinhttpInPrefix::NotNamed);
        const auto before = hm::test::snapshot_tree(h.world.prefix);
        // Makes the app believe the game is running; the refusal has to come before anything is
        // written.
        h.state.is_game_running = [] { return true; };
        EXPECT_EQ(h.fix().body, error_json("game_running", "Graveyard Keeper 2 is running; close the game first"));
        {
            // Holding the busy lock makes a fix refuse with busy while the lock is held.
            auto held = BusyLock::try_acquire(h.state.busy_lock);
            EXPECT_EQ(h.fix().body, error_json("busy", "another operation is already running"));
            // The folder is checked before the lock.
            EXPECT_EQ(h.call("fix_proton", "  ").body,
                error_json("invalid_input", "invalid input: game folder is empty"));
        }
        // None of the three refusals touched any file in the prefix or sent a message.
        EXPECT_EQ(hm::test::snapshot_tree(h.world.prefix), before);
        EXPECT_TRUE(h.app.take().empty());
    }
    {
        Harness h;
        // A registry file without Wine's header line makes the fix fail with an io error and leave
        // the file as it was.
        write_file(h.world.user_reg, "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n");
        EXPECT_EQ(h.fix().body,
            error_json("io", "reading " + h.world.user_reg.string() + ": not a Wine registry file"));
        EXPECT_EQ(read_file(h.world.user_reg), "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n");
    }
    {
        Harness h;
        hm::test::TempDir elsewhere;
        // The copied game lies outside any library, so the fix refuses it as invalid input,
        // whereas bepinex_status only reports no Proton details for such a game.
        fs::copy(h.world.game, elsewhere.path(), fs::copy_options::recursive);
        EXPECT_EQ(h.call("fix_proton", elsewhere.path().string()).body,
            error_json("invalid_input", "invalid input: Graveyard Keeper 2 does not run through Proton here"));
    }
}

TEST(proton_status, a_game_folder_reached_through_a_link_or_dotdot_still_has_its_prefix)
{
    struct Spelling {
        const char* what;
        std::function<fs::path(const World&)> folder;
    };
    const Spelling spellings[] = {
        { "a link to the game folder",
            [](const World& w) {
                // Each spelling reaches the same real game folder through a link or a .. step.
                fs::create_directory_symlink(w.game, w.home.home() / "GK2");
                return w.home.home() / "GK2";
            } },
        { "a link to steamapps/common",
            [](const World& w) {
                fs::create_directory_symlink(w.library / "steamapps" / "common", w.home.home() / "common");
                return w.home.home() / "common" / "Graveyard Keeper 2";
            } },
        { "a .. in the path", [](const World& w) { return w.game / "BepInEx" / ".."; } },
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.what);
        Harness h;
        h.world.make_prefix(WinhttpInPrefix::NotNamed);
        const fs::path folder = spelling.folder(h.world);
        // The prefix is compared in its canonical form, as the commands are expected to report it.
        const fs::path prefix = fs::canonical(h.world.prefix);

        // The location keeps the player's spelling; the library is the real one.
        auto location = locate_from_folder(folder);
        ASSERT_TRUE(location) << location.error().message();
        EXPECT_EQ(location->game_dir, folder);
        // The library is resolved to its real path even when the game path the player gave goes
        // through a link.
        EXPECT_EQ(location->library_path, fs::canonical(h.world.library));
        EXPECT_EQ(location->source, GameSource::CommonFolder);

        Reply r = h.call("local_state", folder.string());
        ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
        Json bepinex = Json::parse(r.body)["bepinex"];
        EXPECT_EQ(bepinex["ok"], false);
        EXPECT_EQ(bepinex["proton"]["override"], "missing");
        EXPECT_EQ(bepinex["proton"]["prefix"], prefix.string());

        // The loader check stops the installation before the service is asked.
        r = h.call("install_mod", folder.string());
        EXPECT_EQ(Json::parse(r.body)["kind"], "proton_override") << r.body;

        r = h.call("fix_proton", folder.string());
        // The fix reports the real user.reg path and changes the file the World made, whatever
        // spelling was used.
        EXPECT_EQ(r.body, to_wire(Json { { "user_reg", (prefix / "user.reg").string() }, { "changed", true } }));
        EXPECT_EQ(read_file(h.world.user_reg), user_reg_text(WinhttpInPrefix::NativeFirst));
        r = h.call("local_state", folder.string());
        EXPECT_EQ(Json::parse(r.body)["bepinex"]["proton"]["override"], "prefix") << r.body;
    }
}

TEST(fix_proton, never_reports_success_without_a_backup)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& backup)> make;
        std::string reason;
    };
    // Something already at the backup path, a folder or a dangling link, has to make the fix fail
    // with that reason.
    const Case cases[] = {
        { "a folder of that name", [](const fs::path& backup) { fs::create_directories(backup / "inside"); },
            "a folder is in the way; move it away, then try again" },
        { "a link that leads nowhere", [](const fs::path& backup) { fs::create_symlink("nowhere", backup); },
            "a link is in the way; move it away, then try again" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.world.make_prefix(WinhttpInPrefix::NotNamed);
        const fs::path backup = h.world.prefix / "user.reg.hollowmere-backup";
        c.make(backup);
        const auto before = hm::test::snapshot_tree(h.world.prefix);
        EXPECT_EQ(h.fix().body,
            error_json("io", "keeping the original " + h.world.user_reg.string() + " as " + backup.string() + ": " + c.reason));
        // On failure the prefix is left exactly as it was, user.reg included, no message is sent
        // and the status stays not ok.
        EXPECT_EQ(hm::test::snapshot_tree(h.world.prefix), before);
        EXPECT_TRUE(h.app.take().empty());
        EXPECT_FALSE(bepinex_status(h.world.game).ok);
    }
}

TEST(fix_proton, keeps_every_byte_it_does_not_mean_to_change)
{
    // Turns each LF into CR LF, so a file written with Windows line ends can be built from the
    // same text.
    auto crlf = [](std::string text) {
        std::string out;
        for (char c : text) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    };
    const std::string builtin = user_reg_text(WinhttpInPrefix::BuiltinOnly);
    const std::string native = user_reg_text(WinhttpInPrefix::NativeFirst);
    // The winhttp line with a comment after its value.
    auto with_comment = [](std::string text) {
        // Puts the comment just before the line end of the winhttp entry, so it follows the value
        // on the same line.
        const std::size_t line_end = text.find('\n', text.find("\"winhttp\"="));
        return text.insert(line_end, " ; set by a tool");
    };
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    // In each case the expected result is the same change applied to the native-first text, so
    // only the winhttp value may differ.
    const Case cases[] = {
        { "CR LF line ends", crlf(builtin), crlf(native) },
        { "a comment after the value", with_comment(builtin), with_comment(native) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        write_file(h.world.user_reg, c.before);
        // changed is compared as its wire text, so the reply has to hold the JSON boolean true.
        EXPECT_EQ(to_wire(Json::parse(h.fix().body)["changed"]), "true");
        EXPECT_EQ(read_file(h.world.user_reg), c.after);
        // The backup holds the input byte for byte, CR LF and comment included.
        EXPECT_EQ(read_file(h.world.prefix / "user.reg.hollowmere-backup"), c.before);
    }

    // A linked user.reg is changed where it leads and stays a link; the file
    // and the kept original keep its access rights.
    Harness h;
    const fs::path elsewhere = h.world.home.home() / "registry" / "user.reg";
    fs::create_directories(h.world.prefix);
    write_file(elsewhere, user_reg_text(WinhttpInPrefix::NotNamed));
    // The target is made owner read and write only, so the fix has to carry these rights over to
    // the file it writes and to the backup.
    fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(elsewhere, h.world.user_reg);
    Reply r = h.fix();
    ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
    EXPECT_TRUE(fs::is_symlink(h.world.user_reg));
    EXPECT_EQ(fs::read_symlink(h.world.user_reg), elsewhere);
    EXPECT_EQ(read_file(elsewhere), user_reg_text(WinhttpInPrefix::NativeFirst));
    // The temporary file would sit beside the link's target, so that is the directory checked for
    // leftovers.
    EXPECT_FALSE(fs::exists(elsewhere.parent_path() / "user.reg.tmp"));
    const auto private_file = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(elsewhere).permissions(), private_file);
    const fs::path backup = h.world.prefix / "user.reg.hollowmere-backup";
    EXPECT_EQ(read_file(backup), user_reg_text(WinhttpInPrefix::NotNamed));
    // symlink_status checks the backup itself, not any link target: the kept original has to be a
    // plain file with the same owner-only rights.
    EXPECT_EQ(fs::symlink_status(backup).permissions(), private_file);
}
