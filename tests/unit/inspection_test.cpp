#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <thread>

#include "app/command_registry.hpp"
#include "commands/app_handle.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "game/inspection.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"
#include "support/command_call.hpp"
#include "support/sandbox.hpp"
#include "support/unprivileged.hpp"

using namespace hm;
using hm::test::write_file;
namespace fs = std::filesystem;

namespace {

std::string rels(const std::vector<ExtraPlugin>& list)
{
    std::string out;
    for (const auto& p : list)
        out += (out.empty() ? "" : ",") + p.rel + (p.broken ? "!" : "");
    return out;
}

}

TEST(bepinex_status, reads_the_proxy_configuration_enabled_setting)
{
    struct Case {
        const char* config;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        { "[General]\nenabled = false\n", false },
        { "Enabled = TRUE", true },
        { "enabled=1", true },
        { "enabled = yes", std::nullopt },
        { "enabled =", std::nullopt },
        { "  enabled\t=\t0  \r\n", false },
        { "[Other]\nenabled = 0\n", std::nullopt },
        { "[Other]\nenabled = 0\n[ GENERAL ]\nenabled = true\n", true },
        { "[Other]\nenabled = 0\n[]\nenabled = 1\n", true },
        { "# enabled = false\n; enabled = false\nenabled = true", true },
        { "target_assembly = x\nenabled = false\nenabled = true", false },
        { "enabled = true = false", std::nullopt },
        { "enabledx = false\nenabled", std::nullopt },
        { "\xEF\xBB\xBF" "[General]\r\nenabled = false\r\n", false },
        { "enabled = false\xff", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        hm::test::TempDir dir;
        hm::test::make_game_with_loader(dir.path());
        write_file(dir.path() / "doorstop_config.ini", c.config);
        BepInExStatus status = bepinex_status(dir.path());
        EXPECT_EQ(status.doorstop_enabled, c.expected) << c.config;
        EXPECT_EQ(status.ok, c.expected != false) << c.config;
    }
}

TEST(bepinex_status, names_the_first_missing_piece)
{
    struct Case {
        bool winhttp;
        bool core;
        const char* config;
        const char* detail;  // nullptr: ready
        const char* json;
    };
    const Case cases[] = {
        { true, true, nullptr, nullptr, R"({"ok":true,"winhttp":true,"core":true,"doorstop_enabled":null,"proton":null})" },
        { false, false, nullptr, "winhttp.dll is missing",
            R"({"ok":false,"winhttp":false,"core":false,"doorstop_enabled":null,"proton":null})" },
        { false, true, "enabled = false", "winhttp.dll is missing",
            R"({"ok":false,"winhttp":false,"core":true,"doorstop_enabled":false,"proton":null})" },
        { true, false, "enabled = false", "BepInEx/core/BepInEx.dll is missing",
            R"({"ok":false,"winhttp":true,"core":false,"doorstop_enabled":false,"proton":null})" },
        { true, true, "[General]\nenabled = false", "doorstop_config.ini has enabled = false",
            R"({"ok":false,"winhttp":true,"core":true,"doorstop_enabled":false,"proton":null})" },
    };
    for (const auto& c : cases) {
        hm::test::TempDir dir;
        if (c.winhttp)
            write_file(dir.path() / "winhttp.dll", "x");
        else
            fs::create_directories(dir.path() / "winhttp.dll");  // a folder is not the file
        if (c.core)
            write_file(dir.path() / "BepInEx" / "core" / "BepInEx.dll", "x");
        if (c.config)
            write_file(dir.path() / "doorstop_config.ini", c.config);
        EXPECT_EQ(to_wire(bepinex_status(dir.path()).to_json()), c.json);
        auto required = require_bepinex(dir.path());
        if (!c.detail) {
            EXPECT_TRUE(required);
            continue;
        }
        ASSERT_FALSE(required);
        EXPECT_EQ(required.error().message(), "BepInEx is missing from the game folder (" + std::string(c.detail)
            + "). In Steam: right-click Graveyard Keeper 2, Properties, Installed Files, Verify integrity of game files");
    }
}

TEST(installed_mod, reads_the_version_only_when_the_mod_is_present)
{
    struct Case {
        bool dll;
        std::optional<std::string> version_file;
        bool fixes;
        const char* json;
    };
    const Case cases[] = {
        { true, "1.4.2\n", true, R"({"present":true,"version":"1.4.2","fixes_present":true})" },
        { true, " \t1.4.2\r\n", false, R"({"present":true,"version":"1.4.2","fixes_present":false})" },
        { true, "1.4.2 beta", false, R"({"present":true,"version":null,"fixes_present":false})" },
        { true, std::string(33, '1'), false, R"({"present":true,"version":null,"fixes_present":false})" },
        { true, std::nullopt, false, R"({"present":true,"version":null,"fixes_present":false})" },
        { false, "1.4.2\n", true, R"({"present":false,"version":null,"fixes_present":true})" },
        { false, std::nullopt, false, R"({"present":false,"version":null,"fixes_present":false})" },
    };
    for (const auto& c : cases) {
        hm::test::TempDir dir;
        auto plugins = plugins_dir(dir.path());
        EXPECT_EQ(plugins, dir.path() / "BepInEx" / "plugins");
        if (c.dll)
            write_file(plugins / "Cryptlink" / "Cryptlink.dll", "x");
        if (c.version_file)
            write_file(plugins / "Cryptlink" / "hollowmere-version.txt", *c.version_file);
        if (c.fixes)
            write_file(plugins / "HollowmereFixes" / "HollowmereFixes.dll", "x");
        EXPECT_EQ(to_wire(installed_mod(dir.path()).to_json()), c.json);
    }
}

TEST(installed_mod, a_version_file_that_is_a_pipe_does_not_block)
{
    hm::test::TempDir dir;
    auto mod = plugins_dir(dir.path()) / "Cryptlink";
    write_file(mod / "Cryptlink.dll", "x");
    ASSERT_EQ(::mkfifo((mod / "hollowmere-version.txt").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "doorstop_config.ini").c_str(), 0644), 0);
    EXPECT_EQ(installed_mod(dir.path()).version, std::nullopt);
    EXPECT_EQ(bepinex_status(dir.path()).doorstop_enabled, std::nullopt);
}

TEST(plugin_names, dll_and_mod_item_tests)
{
    for (auto name : { "x.dll", "X.DLL", "Foo.Dll", "плагин.dll", "a.b.dll" })
        EXPECT_TRUE(is_plugin_dll(name)) << name;
    for (auto name : { ".dll", "readme.txt", "Foo.DLL.bak", "dll", "" })
        EXPECT_FALSE(is_plugin_dll(name)) << name;

    for (auto rel : { "Cryptlink.dll", "hollowmerefixes.DLL", "Cryptlink/Anything.dll", "cryptlink/x/y.dll",
             "HollowmereFixes/x.dll" })
        EXPECT_TRUE(is_mod_item(rel)) << rel;
    for (auto rel : { "", "Cryptlink", "HollowmereFixes", "Other/Cryptlink.dll", "Cryptlink.dll.off", "CryptlinkX/a.dll" })
        EXPECT_FALSE(is_mod_item(rel)) << rel;
}

TEST(scan_extra_plugins, lists_other_plugins_broken_first_then_by_rel)
{
    hm::test::TempDir dir;
    auto plugins = plugins_dir(dir.path());
    write_file(plugins / "Cryptlink" / "Cryptlink.dll", "x");
    write_file(plugins / "Cryptlink" / "Extra.dll", "x");
    write_file(plugins / "HollowmereFixes" / "HollowmereFixes.dll", "x");
    write_file(plugins / "Cryptlink.dll", "x");
    write_file(plugins / "OtherMod" / "OtherMod.dll", "x");
    write_file(plugins / "test_plugin.dll", "x");
    write_file(plugins / "notes.txt", "x");
    write_file(plugins / "b.dll", "x");
    write_file(plugins / "B" / "a.dll", "x");
    write_file(plugins / "sub" / "TEST_PLUGIN.DLL", "x");
    write_file(plugins / "GK2WidescreenUnlock.dll", "x");
    write_file(plugins / "a" / "b" / "c" / "d" / "x.dll", "four levels down");
    write_file(plugins / "a" / "b" / "c" / "d" / "e" / "x.dll", "five levels down");
    write_file(plugins / "\xD0\xBF\xD0\xBB\xD0\xB0\xD0\xB3\xD0\xB8\xD0\xBD", "non-Latin, not a DLL");
    write_file(plugins / "bad\xff.dll", "invalid UTF-8");
    fs::create_directories(plugins / "folder.dll");

    // Links are neither followed nor listed, whatever they point at.
    auto elsewhere = dir.path() / "elsewhere";
    write_file(elsewhere / "Linked.dll", "x");
    fs::create_directory_symlink(elsewhere, plugins / "linked-folder");
    fs::create_symlink(elsewhere / "Linked.dll", plugins / "linked.dll");

    auto found = scan_extra_plugins(dir.path());
    EXPECT_EQ(rels(found), "GK2WidescreenUnlock.dll!,sub/TEST_PLUGIN.DLL!,test_plugin.dll!,a/b/c/d/x.dll,b.dll,"
                           "B/a.dll,bad\xEF\xBF\xBD.dll,OtherMod/OtherMod.dll");
    ASSERT_EQ(found.size(), 8u);
    EXPECT_EQ(to_wire(found[1].to_json()), R"({"file":"TEST_PLUGIN.DLL","rel":"sub/TEST_PLUGIN.DLL","broken":true})");
    EXPECT_EQ(found[6].file, "bad\xEF\xBF\xBD.dll");

    EXPECT_TRUE(scan_extra_plugins(dir.path() / "missing").empty());
}

TEST(scan_extra_plugins, an_unreadable_tree_counts_as_empty_never_as_a_failure)
{
    if (!hm::test::can_switch_user())
        GTEST_SKIP() << "needs root to look as an unprivileged user";
    hm::test::TempDir dir;
    hm::test::make_game_with_loader(dir.path());
    auto plugins = plugins_dir(dir.path());
    write_file(plugins / "Readable.dll", "x");
    write_file(plugins / "Locked" / "Hidden.dll", "x");
    write_file(plugins / "Cryptlink" / "Cryptlink.dll", "x");
    write_file(plugins / "Cryptlink" / "hollowmere-version.txt", "1.0.0");
    write_file(dir.path() / "doorstop_config.ini", "enabled = false");
    hm::test::let_nobody_in(dir.path());
    fs::permissions(plugins / "Locked", fs::perms::none);
    fs::permissions(plugins / "Cryptlink" / "hollowmere-version.txt", fs::perms::none);
    fs::permissions(dir.path() / "doorstop_config.ini", fs::perms::none);

    auto seen = hm::test::run_as_nobody([&] {
        return rels(scan_extra_plugins(dir.path())) + "|" + to_wire(installed_mod(dir.path()).to_json()) + "|"
            + to_wire(bepinex_status(dir.path()).to_json());
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "Readable.dll|" R"({"present":true,"version":null,"fixes_present":false})"
                     "|" R"({"ok":true,"winhttp":true,"core":true,"doorstop_enabled":null,"proton":null})");

    fs::permissions(plugins, fs::perms::none);
    seen = hm::test::run_as_nobody([&] { return "[" + rels(scan_extra_plugins(dir.path())) + "]"; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "[]");
}

TEST(running_check, matches_the_last_path_component_of_any_argument)
{
    using namespace std::string_literals;
    struct Case {
        std::string command_line;
        bool expected;
    };
    const Case cases[] = {
        { "wine\0Z:\\games\\GraveyardKeeper2.exe\0"s, true },
        // What Proton shows: the game as Wine renames it, Proton's helper, and
        // the wrappers Steam starts it through.
        { "Z:\\home\\deck\\.local\\share\\Steam\\steamapps\\common\\Graveyard Keeper 2\\GraveyardKeeper2.exe\0\0\0"s,
            true },
        { "C:\\windows\\system32\\steam.exe\0/home/deck/Games/SteamLibrary/steamapps/common/Graveyard Keeper "
          "2/GraveyardKeeper2.exe\0"s,
            true },
        { "/home/deck/.local/share/Steam/ubuntu12_32/reaper\0SteamLaunch\0AppId=4358690\0--\0"
          "/home/deck/.local/share/Steam/steamapps/common/SteamLinuxRuntime_sniper/_v2-entry-point\0"
          "--verb=waitforexitandrun\0--\0/home/deck/.local/share/Steam/steamapps/common/Proton 9.0/proton\0"
          "waitforexitandrun\0/home/deck/.local/share/Steam/steamapps/common/Graveyard Keeper 2/GraveyardKeeper2.exe\0"s,
            true },
        { "python3\0/home/deck/.local/share/Steam/steamapps/common/Proton 9.0/proton\0waitforexitandrun\0"
          "/home/deck/Graveyard Keeper 2/GraveyardKeeper2_Data/output_log.txt\0"s,
            false },
        { "/home/p/.steam/common/Graveyard Keeper 2/graveyardkeeper2.EXE\0-force\0"s, true },
        { "GraveyardKeeper2.exe"s, true },
        { "proton\0run\0GraveyardKeeper2.exe.bak\0"s, false },
        { "GraveyardKeeper2.exe/\0"s, false },
        { "editor\0notes about GraveyardKeeper2.exe\0"s, false },
        { ""s, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::command_line_names(c.command_line, "GraveyardKeeper2.exe"), c.expected) << c.command_line;
}


namespace {

class NullApp final : public AppHandle {
public:
    int lines = 0;
    void emit(std::string_view, const Json&) noexcept override { ++lines; }
    std::optional<fs::path> pick_folder(std::string_view) override { return std::nullopt; }
    void exit_after(std::chrono::milliseconds, int) override {}
};

// "running" reflects every process on the machine, and the running-check
// test starts a pretend game in parallel; keep the key and its order, check
// only that it is a boolean.
std::string without_running(const std::string& body)
{
    Json j = Json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("running") || !j["running"].is_boolean())
        return body;
    j["running"] = "<checked>";
    return to_wire(j);
}

}

TEST(local_state, reports_the_folder_and_runs_while_an_installation_holds_the_lock)
{
    hm::test::TempDir dir;
    hm::test::make_game_with_loader(dir.path());
    write_file(plugins_dir(dir.path()) / "Cryptlink" / "Cryptlink.dll", "x");
    write_file(plugins_dir(dir.path()) / "Cryptlink" / "hollowmere-version.txt", "1.4.0\n");
    write_file(plugins_dir(dir.path()) / "test_plugin.dll", "x");

    NullApp app;
    AppState state;
    Context ctx { app, state, ServiceConfig { "https://hollowmere.example" } };
    CommandTable table = make_command_table();
    auto held = BusyLock::try_acquire(state.busy_lock);
    ASSERT_TRUE(held);

    Reply r = hm::test::call_and_wait(table, ctx, "local_state", Json { { "gameDir", "  " + dir.path().string() + " " } });
    ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
    EXPECT_EQ(without_running(r.body),
        R"({"bepinex":{"ok":true,"winhttp":true,"core":true,"doorstop_enabled":null,"proton":null},)"
        R"("installed":{"present":true,"version":"1.4.0","fixes_present":false},)"
        R"("build_id":null,"fully_installed":true,"running":"<checked>",)"
        R"("extra_plugins":[{"file":"test_plugin.dll","rel":"test_plugin.dll","broken":true}],"last_run":null})");
    EXPECT_EQ(app.lines, 0);

    // After a game start, BepInEx's log is read too.
    write_file(dir.path() / "BepInEx" / "LogOutput.log",
        "[Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2\r\n"
        "[Info   :   BepInEx] Loading [Cryptlink 1.4.0]\r\n"
        "[Error  : Cryptlink] Lobby handshake failed\r\n");
    r = hm::test::call_and_wait(table, ctx, "local_state", Json { { "gameDir", dir.path().string() } });
    ASSERT_EQ(r.status, Reply::Status::Ok) << r.body;
    Json last_run = Json::parse(r.body)["last_run"];
    last_run.erase("log_time");
    EXPECT_EQ(to_wire(last_run),
        R"({"bepinex_version":"5.4.23.2","mod_loaded":false,"plugins":[{"name":"Cryptlink","version":"1.4.0"}],)"
        R"("errors":["[Error  : Cryptlink] Lobby handshake failed"],"before_install":false})");

    r = hm::test::call_and_wait(table, ctx, "local_state", Json { { "gameDir", " \t" } });
    EXPECT_EQ(r.body, R"({"kind":"invalid_input","message":"invalid input: game folder is empty"})");
    r = hm::test::call_and_wait(table, ctx, "local_state", Json { { "gameDir", (dir.path() / "nope").string() } });
    EXPECT_EQ(r.body, R"({"kind":"invalid_game_dir","message":")" + (dir.path() / "nope").string()
            + R"( is not a Graveyard Keeper 2 folder: folder does not exist"})");
    r = hm::test::call_and_wait(table, ctx, "local_state", Json::object());
    EXPECT_EQ(r.status, Reply::Status::Rejected);
}

TEST(local_state, never_fails_on_an_unreadable_tree)
{
    if (!hm::test::can_switch_user())
        GTEST_SKIP() << "needs root to look as an unprivileged user";
    hm::test::TempDir dir;
    hm::test::make_game_with_loader(dir.path());
    write_file(plugins_dir(dir.path()) / "Deep" / "x.dll", "x");
    hm::test::let_nobody_in(dir.path());
    fs::permissions(dir.path() / "BepInEx", fs::perms(0711));
    fs::permissions(plugins_dir(dir.path()), fs::perms::none);

    auto seen = hm::test::run_as_nobody([&] {
        NullApp app;
        AppState state;
        Context ctx { app, state, ServiceConfig { "https://hollowmere.example" } };
        CommandTable table = make_command_table();
        // No pool threads in the forked child: run the prepared work here.
        Json json { { "gameDir", dir.path().string() } };
        Args args("local_state", json);
        auto work = table.find("local_state")->prepare(ctx, args);
        if (!work)
            return std::string("rejected");
        try {
            auto result = (*work)();
            return result ? to_wire(*result) : to_wire(result.error().to_json());
        } catch (const std::exception& e) {
            return std::string("threw: ") + e.what();
        }
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(without_running(*seen), R"({"bepinex":{"ok":true,"winhttp":true,"core":true,"doorstop_enabled":null,"proton":null},)"
                     R"("installed":{"present":false,"version":null,"fixes_present":false},)"
                     R"("build_id":null,"fully_installed":true,"running":"<checked>","extra_plugins":[],"last_run":null})");
}
