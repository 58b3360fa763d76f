#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <unistd.h>

#include "app/command_registry.hpp"
#include "commands/app_handle.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "commands/progress_log.hpp"
#include "modpack/mod_removal.hpp"
#include "plugins/plugin_removal.hpp"
#include "support/command_call.hpp"
#include "support/recording_app.hpp"
#include "support/sandbox.hpp"
#include "support/unprivileged.hpp"

using namespace hm;
using hm::test::read_file;
using hm::test::snapshot_tree;
using hm::test::write_file;
namespace fs = std::filesystem;

namespace {

using hm::test::RecordingApp;

struct Harness {
    hm::test::TempDir dir;
    fs::path game = dir.path() / "Graveyard Keeper 2";
    fs::path plugins = game / "BepInEx" / "plugins";
    RecordingApp app;
    AppState state;
    Context ctx { app, state, ServiceConfig { "https://hollowmere.example" } };
    BlockingPool pool;
    CommandTable table = make_command_table();

    Harness()
    {
        hm::test::make_game_with_loader(game);
    }

    Reply call(std::string_view name, Json args)
    {
        if (!args.contains("gameDir"))
            args["gameDir"] = game.string();
        return hm::test::call_and_wait(table, ctx, pool, name, args);
    }
    Reply disable(const std::string& rel) { return call("disable_plugin", Json { { "rel", rel } }); }
};

std::string error_json(const std::string& kind, const std::string& message)
{
    return to_wire(Json { { "kind", kind }, { "message", message } });
}

}

TEST(uninstall_mod, removes_the_two_mod_folders_and_nothing_else)
{
    Harness h;
    write_file(h.plugins / "Cryptlink" / "Cryptlink.dll", "x");
    write_file(h.plugins / "Cryptlink" / "hollowmere-version.txt", "1.4.0\n");
    write_file(h.plugins / "HollowmereFixes" / "HollowmereFixes.dll", "x");
    write_file(h.plugins / "Cryptlink.hollowmere-old" / "Cryptlink.dll", "left by a crash");
    write_file(h.plugins / "OtherMod" / "OtherMod.dll", "x");
    write_file(h.game / "BepInEx" / "config" / "cryptlink.cfg", "x");
    auto before = snapshot_tree(h.game);

    Reply r = h.call("uninstall_mod", Json::object());
    EXPECT_EQ(r.body, "null");
    EXPECT_EQ(h.app.take(), (std::vector<std::string> { "Removed BepInEx/plugins/Cryptlink",
                                "Removed BepInEx/plugins/HollowmereFixes" }));
    std::erase_if(before, [](const auto& kv) {
        return kv.first.starts_with("BepInEx/plugins/Cryptlink/") || kv.first == "BepInEx/plugins/Cryptlink"
            || kv.first.starts_with("BepInEx/plugins/HollowmereFixes");
    });
    EXPECT_EQ(snapshot_tree(h.game), before);

    // Nothing installed: success and no line.
    r = h.call("uninstall_mod", Json::object());
    EXPECT_EQ(r.body, "null");
    EXPECT_TRUE(h.app.take().empty());

    write_file(h.plugins / "Cryptlink" / "Cryptlink.dll", "x");
    r = h.call("uninstall_mod", Json::object());
    EXPECT_EQ(h.app.take(), std::vector<std::string> { "Removed BepInEx/plugins/Cryptlink" });
}

TEST(uninstall_mod, stops_at_a_folder_it_cannot_remove_with_advice)
{
    if (!hm::test::can_switch_user())
        GTEST_SKIP() << "needs root to run as an unprivileged user";
    Harness h;
    write_file(h.plugins / "Cryptlink" / "Cryptlink.dll", "held");
    write_file(h.plugins / "HollowmereFixes" / "HollowmereFixes.dll", "x");
    hm::test::let_nobody_in(h.dir.path());
    hm::test::give_to_nobody(h.game);
    // The folder's owner is someone else, so its files cannot be deleted.
    ASSERT_EQ(::chown((h.plugins / "Cryptlink").c_str(), 0, 0), 0);
    auto before = snapshot_tree(h.game);

    auto seen = hm::test::run_as_nobody([&] {
        RecordingApp app;
        auto r = uninstall_mod(app, h.game);
        return (r ? std::string("ok") : r.error().message()) + "|" + std::to_string(app.take().size());
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "removing " + (h.plugins / "Cryptlink").string() + " (no write access to " + h.game.string()
            + "; close the game and try again, or run the companion as administrator): Permission denied (os error 13)|0");
    EXPECT_EQ(snapshot_tree(h.game), before);
}

TEST(disable_plugin, moves_the_plugin_into_quarantine_with_collision_names)
{
    Harness h;
    write_file(h.plugins / "Foo.dll", "first");
    Reply r = h.disable("Foo.dll");
    EXPECT_EQ(r.body, "\"BepInEx/disabled/Foo.dll\"");
    EXPECT_EQ(h.app.take(), std::vector<std::string> { "Moved Foo.dll to BepInEx/disabled/Foo.dll" });
    EXPECT_FALSE(fs::exists(h.plugins / "Foo.dll"));
    EXPECT_EQ(read_file(h.game / "BepInEx" / "disabled" / "Foo.dll"), "first");

    write_file(h.plugins / "Foo.dll", "second");
    EXPECT_EQ(h.disable("Foo.dll").body, "\"BepInEx/disabled/Foo.dll.1.off\"");
    write_file(h.plugins / "Foo.dll", "third");
    EXPECT_EQ(h.disable("Foo.dll").body, "\"BepInEx/disabled/Foo.dll.2.off\"");
    EXPECT_EQ(read_file(h.game / "BepInEx" / "disabled" / "Foo.dll.2.off"), "third");
    h.app.take();

    write_file(h.plugins / "SomeMod" / "Foo.DLL", "in a subfolder");
    r = h.disable("SomeMod\\Foo.DLL");
    EXPECT_EQ(r.body, "\"BepInEx/disabled/SomeMod/Foo.DLL\"");
    EXPECT_EQ(h.app.take(), std::vector<std::string> { "Moved SomeMod\\Foo.DLL to BepInEx/disabled/SomeMod/Foo.DLL" });
    EXPECT_EQ(quarantine_dir(h.game).string(), h.game.string() + "/BepInEx/disabled");

    // A dangling link in the quarantine is not replaced either.
    write_file(h.plugins / "Bar.dll", "bar");
    fs::create_symlink(h.dir.path() / "nowhere", h.game / "BepInEx" / "disabled" / "Bar.dll");
    EXPECT_EQ(h.disable("Bar.dll").body, "\"BepInEx/disabled/Bar.dll.1.off\"");
    EXPECT_TRUE(fs::is_symlink(h.game / "BepInEx" / "disabled" / "Bar.dll"));
}

TEST(disable_plugin, checks_the_rel_in_order_and_reports_the_first_failure)
{
    Harness h;
    write_file(h.plugins / "readme.txt", "x");
    write_file(h.plugins / "Cryptlink" / "Anything.dll", "x");
    fs::create_directories(h.plugins / "Folder.dll");
    struct Case {
        std::string rel;
        std::string detail;
    };
    const std::string source_prefix = h.plugins.string() + "/";
    const Case cases[] = {
        { "../Foo.dll", "not a plugin path: ../Foo.dll" },
        { "C:/Foo.dll", "not a plugin path: C:/Foo.dll" },
        { "/Foo.dll", "not a plugin path: /Foo.dll" },
        { "", "not a plugin path: " },
        { "readme.txt", "not a plugin DLL: readme.txt" },
        { ".dll", "not a plugin DLL: .dll" },
        { "Foo.DLL.bak", "not a plugin DLL: Foo.DLL.bak" },
        { "cryptlink.dll", "cryptlink.dll is part of the HOLLOWMERE mod" },
        { "Cryptlink/Anything.dll", "Cryptlink/Anything.dll is part of the HOLLOWMERE mod" },
        { "hollowmerefixes/x.dll", "hollowmerefixes/x.dll is part of the HOLLOWMERE mod" },
        { "Gone.dll", source_prefix + "Gone.dll is not there any more" },
        { "Folder.dll", source_prefix + "Folder.dll is not there any more" },
    };
    auto before = snapshot_tree(h.game);
    for (const auto& c : cases) {
        Reply r = h.disable(c.rel);
        EXPECT_EQ(r.body, error_json("invalid_input", "invalid input: " + c.detail)) << c.rel;
    }
    EXPECT_TRUE(h.app.take().empty());
    EXPECT_EQ(snapshot_tree(h.game), before);
}

TEST(disable_plugin, lock_and_running_checks_come_before_the_rel_and_the_folder_check_before_the_lock)
{
    Harness h;
    h.state.is_game_running = [] { return true; };
    EXPECT_EQ(h.disable("../bad").body,
        error_json("game_running", "Graveyard Keeper 2 is running; close the game first"));
    EXPECT_EQ(h.call("uninstall_mod", Json::object()).body,
        error_json("game_running", "Graveyard Keeper 2 is running; close the game first"));

    h.state.is_game_running = [] { return false; };
    auto held = BusyLock::try_acquire(h.state.busy_lock);
    ASSERT_TRUE(held);
    EXPECT_EQ(h.disable("Foo.dll").body, error_json("busy", "another operation is already running"));
    EXPECT_EQ(h.call("disable_plugin", Json { { "gameDir", "   " }, { "rel", "Foo.dll" } }).body,
        error_json("invalid_input", "invalid input: game folder is empty"));
    EXPECT_EQ(h.call("disable_plugin", Json { { "gameDir", h.game.string() } }).status, Reply::Status::Rejected);
    // An argument error comes before every check, that of the folder too.
    Reply no_rel = h.call("disable_plugin", Json { { "gameDir", "   " } });
    EXPECT_EQ(no_rel.status, Reply::Status::Rejected);
    EXPECT_NE(no_rel.body.find("`rel`"), std::string::npos) << no_rel.body;
}

TEST(disable_plugin, a_refused_move_is_reported_without_advice)
{
    if (!hm::test::can_switch_user())
        GTEST_SKIP() << "needs root to run as an unprivileged user";
    Harness h;
    write_file(h.plugins / "Foo.dll", "x");
    fs::create_directories(h.game / "BepInEx" / "disabled");
    hm::test::let_nobody_in(h.dir.path());
    hm::test::give_to_nobody(h.game);
    ASSERT_EQ(::chown(h.plugins.c_str(), 0, 0), 0);
    auto before = snapshot_tree(h.game);

    auto seen = hm::test::run_as_nobody([&] {
        RecordingApp app;
        auto r = disable_plugin(app, h.game, "Foo.dll");
        return (r ? *r : r.error().message()) + "|" + std::to_string(app.take().size());
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "moving " + (h.plugins / "Foo.dll").string() + " to " + h.game.string()
            + "/BepInEx/disabled/Foo.dll: Permission denied (os error 13)|0");
    EXPECT_EQ(snapshot_tree(h.game), before);
}
