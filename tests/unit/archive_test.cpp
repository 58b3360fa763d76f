#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/app_handle.hpp"
#include "commands/progress_log.hpp"
#include "game/folder_paths.hpp"
#include "modpack/archive_file.hpp"
#include "modpack/archive_install.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "support/sandbox.hpp"
#include "support/unprivileged.hpp"
#include "support/zip_builder.hpp"

using namespace hm;
using hm::test::read_file;
using hm::test::snapshot_tree;
using hm::test::write_file;
using hm::test::ZipEntrySpec;
namespace fs = std::filesystem;

namespace {

const std::string advice_tail = "; close the game and try again, or run the companion as administrator)";

// Records the progress lines; an optional reaction runs on each line, on the
// installing thread, to change the world at a precise step.
class RecordingApp final : public AppHandle {
public:
    std::function<void(const std::string&)> on_line;
    std::vector<std::string> lines;

    void emit(std::string_view event, const Json& payload) noexcept override
    {
        if (event != log_event)
            return;
        lines.push_back(payload.get<std::string>());
        if (on_line)
            on_line(lines.back());
    }
    std::optional<fs::path> pick_folder(std::string_view) override { return std::nullopt; }
    void exit_after(std::chrono::milliseconds, int) override {}
};

void make_game(const fs::path& game)
{
    hm::test::make_game_with_loader(game);
    fs::create_directories(game / "BepInEx" / "config");
}

void install_old_release(const fs::path& game)
{
    auto plugins = game / "BepInEx" / "plugins";
    write_file(plugins / "Cryptlink" / "Cryptlink.dll", "old cryptlink");
    write_file(plugins / "Cryptlink" / "added-by-player.txt", "player notes");
    write_file(plugins / "Cryptlink" / "hollowmere-version.txt", "1.0.0\n");
    write_file(plugins / "HollowmereFixes" / "HollowmereFixes.dll", "old fixes");
    write_file(plugins / "OtherMod" / "OtherMod.dll", "someone else's");
    write_file(game / "BepInEx" / "config" / "cryptlink.cfg", "old cfg");
}

std::vector<ZipEntrySpec> full_release()
{
    return {
        { "BepInEx/plugins/Cryptlink/Cryptlink.dll", "new cryptlink" },
        { "BepInEx/plugins/Cryptlink/readme.txt", "read me" },
        { "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", "new fixes" },
        { "BepInEx/config/cryptlink.cfg", "new cfg" },
    };
}

std::string error_message(const std::expected<void, CommandError>& r) { return r ? "<success>" : r.error().message(); }

struct Fixture {
    hm::test::TempDir dir;
    fs::path game = dir.path() / "Graveyard Keeper 2";
    fs::path archive = dir.path() / "release.zip";
    RecordingApp app;

    Fixture() { make_game(game); }
    std::expected<void, CommandError> install(std::string_view version = "1.4.0")
    {
        return install_archive(game, archive, version, app);
    }
};

}

TEST(safe_relative_path, refuses_escapes_and_normalises_separators)
{
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "BepInEx/plugins/x.dll", "BepInEx/plugins/x.dll" },
        { "BepInEx\\plugins\\x.dll", "BepInEx/plugins/x.dll" },
        { "a//b/./c", "a/b/c" },
        { "./a/", "a" },
        { "../evil.dll", std::nullopt },
        { "BepInEx/../x.dll", std::nullopt },
        { "a/..", std::nullopt },
        { "/BepInEx/x.dll", std::nullopt },
        { "\\BepInEx\\x.dll", std::nullopt },
        { "C:/x.dll", std::nullopt },
        { "file.dll:stream", std::nullopt },
        { std::string("a\0b", 3), std::nullopt },
        { "", std::nullopt },
        { ".", std::nullopt },
        { "//", std::nullopt },
        { "...", "..." },
    };
    for (const auto& c : cases) {
        auto got = safe_relative_path(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->generic_string(), *c.expected) << c.text;
            EXPECT_TRUE(got->is_relative());
        }
    }
}

TEST(looks_like_short_name, takes_the_shapes_windows_gives_long_names)
{
    struct Case {
        std::string name;
        bool short_shape;
    };
    const Case cases[] = {
        { "CRYPTL~1", true },
        { "cryptl~1.dll", true },
        { "HOLLO~10.CFG", true },
        { "~1", true },
        { "\u00c4RGER~1.TXT", true },
        { "Cryptlink", false },
        { "x~.dll", false },
        { "x~a", false },
        { "HOLLOWM~10", false },
        { "backup~2023-notes.txt", false },
        { "CRYPTL~1.json", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(looks_like_short_name(c.name), c.short_shape) << c.name;
}

TEST(remove_path, removes_files_folders_and_links_without_following_them)
{
    hm::test::TempDir dir;
    auto outside = dir.path() / "outside";
    write_file(outside / "keep.txt", "keep");

    auto folder = dir.path() / "folder";
    write_file(folder / "a" / "b.txt", "b");
    fs::create_directory_symlink(outside, folder / "link-to-outside");
    ASSERT_TRUE(remove_path(folder));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

    auto link = dir.path() / "link";
    fs::create_directory_symlink(outside, link);
    ASSERT_TRUE(remove_path(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    auto dangling = dir.path() / "dangling";
    fs::create_symlink(dir.path() / "nowhere", dangling);
    ASSERT_TRUE(remove_path(dangling));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));

    write_file(dir.path() / "file", "x");
    ASSERT_TRUE(remove_path(dir.path() / "file"));
    EXPECT_TRUE(remove_path(dir.path() / "missing"));
    EXPECT_TRUE(remove_path(dir.path() / "outside" / "keep.txt" / "below-a-file"));
}

TEST(backup_path, sits_beside_the_item)
{
    EXPECT_EQ(backup_path("/g/BepInEx/plugins/Cryptlink"), fs::path("/g/BepInEx/plugins/Cryptlink.hollowmere-old"));
    EXPECT_EQ(backup_path("/g/BepInEx/config/a.cfg"), fs::path("/g/BepInEx/config/a.cfg.hollowmere-old"));
}

TEST(add_write_access_hint, advises_only_on_permission_failures)
{
    auto denied = CommandError::io("moving /g/x aside", SystemError::from_errno(EACCES));
    EXPECT_EQ(add_write_access_hint(denied, "/g").message(),
        "moving /g/x aside (no write access to /g" + advice_tail + ": Permission denied (os error 13)");
    auto not_permitted = CommandError::io("removing /g/x", SystemError::from_errno(EPERM));
    EXPECT_EQ(add_write_access_hint(not_permitted, "/g").message(),
        "removing /g/x (no write access to /g" + advice_tail + ": Operation not permitted (os error 1)");
    auto missing = CommandError::io("moving /g/x aside", SystemError::from_errno(ENOENT));
    EXPECT_EQ(add_write_access_hint(missing, "/g"), missing);
    auto other_kind = CommandError::bad_download("x");
    EXPECT_EQ(add_write_access_hint(other_kind, "/g"), other_kind);
}

TEST(install_archive, unpacks_only_bepinex_files_and_swaps_items_in_sorted_order)
{
    Fixture f;
    auto entries = full_release();
    entries.push_back({ "readme.txt", "top-level readme" });
    entries.push_back({ "BepInEx/plugins/", "" });
    entries.push_back({ "BepInEx/core/", "" });
    hm::test::write_zip(f.archive, entries);

    auto r = f.install();
    ASSERT_TRUE(r) << error_message(r);
    EXPECT_EQ(f.app.lines, (std::vector<std::string> {
        "Unpacking 4 files",
        "Installed BepInEx/config/cryptlink.cfg",
        "Installed BepInEx/plugins/Cryptlink",
        "Installed BepInEx/plugins/HollowmereFixes",
    }));
    auto plugins = f.game / "BepInEx" / "plugins";
    EXPECT_EQ(read_file(plugins / "Cryptlink" / "Cryptlink.dll"), "new cryptlink");
    EXPECT_EQ(read_file(plugins / "Cryptlink" / "readme.txt"), "read me");
    EXPECT_EQ(read_file(plugins / "Cryptlink" / "hollowmere-version.txt"), "1.4.0\n");
    EXPECT_EQ(read_file(f.game / "BepInEx" / "config" / "cryptlink.cfg"), "new cfg");
    EXPECT_FALSE(fs::exists(f.game / "readme.txt"));
    EXPECT_FALSE(fs::exists(f.game / staging_folder_name));
    EXPECT_FALSE(fs::exists(plugins / "Cryptlink.hollowmere-old"));
    EXPECT_EQ(read_file(f.game / "BepInEx" / "core" / "BepInEx.dll"), "loader");
}

TEST(install_archive, replaces_plugin_folders_whole_and_clears_crash_leftovers)
{
    Fixture f;
    install_old_release(f.game);
    auto plugins = f.game / "BepInEx" / "plugins";
    write_file(plugins / "Cryptlink.hollowmere-old" / "stale.dll", "from a crash");
    write_file(f.game / staging_folder_name / "BepInEx" / "half.dll", "from a crash");
    hm::test::write_zip(f.archive, full_release());

    auto r = f.install("2.0.0-rc.1");
    ASSERT_TRUE(r) << error_message(r);
    auto after = snapshot_tree(f.game);
    // The player's extra file went with the old folder; the other mod stays.
    EXPECT_FALSE(after.contains("BepInEx/plugins/Cryptlink/added-by-player.txt"));
    EXPECT_EQ(after["BepInEx/plugins/OtherMod/OtherMod.dll"], "someone else's");
    EXPECT_EQ(after["BepInEx/plugins/Cryptlink/hollowmere-version.txt"], "2.0.0-rc.1\n");
    EXPECT_EQ(after["BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll"], "new fixes");
    for (const auto& [rel, content] : after) {
        EXPECT_EQ(rel.find(".hollowmere"), std::string::npos) << rel;
        EXPECT_EQ(rel.find(".tmp"), std::string::npos) << rel;
    }
}

TEST(install_archive, normalises_the_loader_folder_case_and_finds_the_main_plugin_exactly)
{
    {
        Fixture f;
        hm::test::write_zip(f.archive, {
            { "bepinex/plugins/Cryptlink/Cryptlink.dll", "lower" },
            { "BepInEx\\plugins\\x.dll", "backslashes" },
            { "BepInEx/plugins/.hollow/x.dll", "near the reserved name" },
            { "BepInEx/plugins/com10.dll", "not a device" },
            { "BepInEx/config/console.cfg", "not a device" },
        });
        auto r = f.install();
        ASSERT_TRUE(r) << error_message(r);
        EXPECT_EQ(read_file(f.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll"), "lower");
        EXPECT_EQ(read_file(f.game / "BepInEx/plugins/x.dll"), "backslashes");
        EXPECT_EQ(read_file(f.game / "BepInEx/plugins/.hollow/x.dll"), "near the reserved name");
    }
    for (auto entries : { std::vector<ZipEntrySpec> { { "BepInEx/Plugins/Cryptlink/Cryptlink.dll", "x" } },
             std::vector<ZipEntrySpec> { { "readme.txt", "x" } }, std::vector<ZipEntrySpec> {} }) {
        Fixture f;
        write_file(f.game / staging_folder_name / "leftover", "stays");
        auto before = snapshot_tree(f.game);
        hm::test::write_zip(f.archive, entries);
        auto r = f.install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "the download is not what the server published: "
                                       "BepInEx/plugins/Cryptlink/Cryptlink.dll is not in the download");
        EXPECT_EQ(snapshot_tree(f.game), before);
        EXPECT_TRUE(f.app.lines.empty());
    }
}

TEST(install_archive, refuses_every_unsafe_entry_before_writing_anything)
{
    struct Case {
        std::string entry;
        std::string message;
    };
    const std::string unsafe = "archive contains an unsafe path: ";
    const std::string not_stored = " (Windows would not store this name as written)";
    const std::string short_name = " (Windows may read this name as another entry's short name)";
    const Case cases[] = {
        { "../evil.dll", unsafe + "../evil.dll" },
        { "C:/x.dll", unsafe + "C:/x.dll" },
        { "/BepInEx/x.dll", unsafe + "/BepInEx/x.dll" },
        { "BepInEx/../x.dll", unsafe + "BepInEx/../x.dll" },
        { "\\evil.dll", unsafe + "\\evil.dll" },
        { "docs/../../evil.txt", unsafe + "docs/../../evil.txt" },
        { "BepInEx/plugins/../../x.dll/", unsafe + "BepInEx/plugins/../../x.dll" },
        { "BepInEx/core/BepInEx.dll", unsafe + "BepInEx/core/BepInEx.dll (the download must not replace BepInEx itself)" },
        { "BepInEx/CORE/anything", unsafe + "BepInEx/CORE/anything (the download must not replace BepInEx itself)" },
        { "BepInEx", unsafe + "BepInEx (the download must not replace BepInEx itself)" },
        { "BepInEx/plugins/.hollowmere-old/x.dll", unsafe + "BepInEx/plugins/.hollowmere-old/x.dll" },
        { "BepInEx/.hollowmere-staging/x.dll", unsafe + "BepInEx/.hollowmere-staging/x.dll" },
        { "/", unsafe },
        // A name that looks like a backup would be deleted after the
        // installation; Windows sees the reserved name in any letter case.
        { "BepInEx/plugins/Cryptlink.hollowmere-old/Extra.dll", unsafe + "BepInEx/plugins/Cryptlink.hollowmere-old/Extra.dll" },
        { "BepInEx/config/cryptlink.cfg.hollowmere-old", unsafe + "BepInEx/config/cryptlink.cfg.hollowmere-old" },
        { "BepInEx/plugins/.Hollowmere/x.dll", unsafe + "BepInEx/plugins/.Hollowmere/x.dll" },
        // Names Windows reads otherwise: it drops a trailing dot or space
        // (so core. is core), takes device names as devices and refuses
        // some characters.
        { "BepInEx/core./BepInEx.dll", unsafe + "BepInEx/core./BepInEx.dll" + not_stored },
        { "BepInEx/plugins/x.dll ", unsafe + "BepInEx/plugins/x.dll " + not_stored },
        { "BepInEx/plugins/CON", unsafe + "BepInEx/plugins/CON" + not_stored },
        { "BepInEx/plugins/nul.txt", unsafe + "BepInEx/plugins/nul.txt" + not_stored },
        { "BepInEx/config/Aux .cfg", unsafe + "BepInEx/config/Aux .cfg" + not_stored },
        { "BepInEx/plugins/com1.dll", unsafe + "BepInEx/plugins/com1.dll" + not_stored },
        { "BepInEx/plugins/LPT9/x.dll", unsafe + "BepInEx/plugins/LPT9/x.dll" + not_stored },
        { "BepInEx/plugins/COM\u00b2.dll", unsafe + "BepInEx/plugins/COM\u00b2.dll" + not_stored },
        { "BepInEx/plugins/a<b.dll", unsafe + "BepInEx/plugins/a<b.dll" + not_stored },
        { "BepInEx/plugins/a>b.dll", unsafe + "BepInEx/plugins/a>b.dll" + not_stored },
        { "BepInEx/plugins/a\"b.dll", unsafe + "BepInEx/plugins/a\"b.dll" + not_stored },
        { "BepInEx/plugins/a|b.dll", unsafe + "BepInEx/plugins/a|b.dll" + not_stored },
        { "BepInEx/plugins/a?b.dll", unsafe + "BepInEx/plugins/a?b.dll" + not_stored },
        { "BepInEx/plugins/a*b.dll", unsafe + "BepInEx/plugins/a*b.dll" + not_stored },
        { "BepInEx/plugins/a\tb.dll", unsafe + "BepInEx/plugins/a\tb.dll" + not_stored },
        // Windows may take a name of this shape for another entry's short
        // name: CRYPTL~1 would be the live Cryptlink folder.
        { "BepInEx/plugins/CRYPTL~1/Extra.dll", unsafe + "BepInEx/plugins/CRYPTL~1/Extra.dll" + short_name },
        { "BepInEx/config/CRYPTL~1.CFG", unsafe + "BepInEx/config/CRYPTL~1.CFG" + short_name },
        { "BepInEx/PLUGIN~1/x.dll", unsafe + "BepInEx/PLUGIN~1/x.dll" + short_name },
        // Names that differ from the release's only in letter case are one
        // name on Windows: two items here, one there.
        { "BepInEx/plugins/cryptlink/readme.txt",
            unsafe + "BepInEx/plugins/cryptlink/readme.txt (BepInEx/plugins/cryptlink and BepInEx/plugins/Cryptlink "
                     "are one name on Windows)" },
        { "BepInEx/config/CRYPTLINK.cfg",
            unsafe + "BepInEx/config/CRYPTLINK.cfg (BepInEx/config/CRYPTLINK.cfg and BepInEx/config/cryptlink.cfg "
                     "are one name on Windows)" },
        { "BepInEx/Config/other.cfg",
            unsafe + "BepInEx/Config/other.cfg (BepInEx/Config and BepInEx/config are one name on Windows)" },
        { "BepInEx/plugins/HOLLOWMEREFIXES/HollowmereFixes.dll",
            unsafe + "BepInEx/plugins/HOLLOWMEREFIXES/HollowmereFixes.dll (BepInEx/plugins/HOLLOWMEREFIXES and "
                     "BepInEx/plugins/HollowmereFixes are one name on Windows)" },
    };
    for (const auto& c : cases) {
        Fixture f;
        install_old_release(f.game);
        write_file(f.game / staging_folder_name / "leftover", "stays");
        auto before = snapshot_tree(f.game);
        // The bad entry comes last, after a valid release, so nothing may be
        // unpacked before the names are checked.
        auto entries = full_release();
        entries.push_back({ c.entry, "payload" });
        hm::test::write_zip(f.archive, entries);
        auto r = f.install();
        ASSERT_FALSE(r) << c.entry;
        EXPECT_EQ(r.error().kind(), ErrorKind::UnsafeArchivePath) << c.entry;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(snapshot_tree(f.game), before) << c.entry;
        EXPECT_FALSE(fs::exists(f.dir.path() / "evil.dll"));
        EXPECT_TRUE(f.app.lines.empty()) << c.entry;
    }
}

TEST(install_archive, an_item_may_not_turn_a_folder_of_the_players_into_a_file_or_back)
{
    struct Case {
        std::string what;
        std::function<void(const fs::path& game)> prepare;
        std::string entry;
        // The clash, the game folder's path standing for "GAME".
        std::string clash;
    };
    const Case cases[] = {
        // Every setting of BepInEx and the backups of the player's own.
        { "a file for the settings folder", [](const fs::path&) {}, "BepInEx/config",
            "it would replace the folder GAME/BepInEx/config with a file" },
        { "a file for a folder reached through a link",
            [](const fs::path& game) {
                fs::rename(game / "BepInEx/config", game / "settings");
                fs::create_directory_symlink(game / "settings", game / "BepInEx/config");
            },
            "BepInEx/config", "it would replace the folder GAME/BepInEx/config with a file" },
        { "a file for the plug-in folder", [](const fs::path&) {}, "BepInEx/plugins",
            "it would replace the folder GAME/BepInEx/plugins with a file" },
        { "a plug-in folder for a file of the player's",
            [](const fs::path& game) { write_file(game / "BepInEx/plugins/Tools", "a file named Tools"); },
            "BepInEx/plugins/Tools/Tools.dll", "it would replace the file GAME/BepInEx/plugins/Tools with a folder" },
        { "a folder where the player has a file",
            [](const fs::path& game) { write_file(game / "BepInEx/patchers", "a file named patchers"); },
            "BepInEx/patchers/Patch.dll", "it would need a folder where the file GAME/BepInEx/patchers is" },
    };
    for (const auto& c : cases) {
        Fixture f;
        install_old_release(f.game);
        write_file(f.game / "BepInEx/config/BepInEx.cfg", "the player's settings");
        write_file(f.game / "BepInEx/config/BepInEx.cfg.bak", "and their backup");
        c.prepare(f.game);
        auto before = snapshot_tree(f.game);
        auto entries = full_release();
        entries.push_back({ c.entry, "payload" });
        hm::test::write_zip(f.archive, entries);
        auto r = f.install();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind(), ErrorKind::UnsafeArchivePath) << c.what;
        std::string clash = c.clash;
        clash.replace(clash.find("GAME"), 4, f.game.string());
        EXPECT_EQ(r.error().message(), "archive contains an unsafe path: " + c.entry + " (" + clash + ")") << c.what;
        EXPECT_EQ(snapshot_tree(f.game), before) << c.what;
        EXPECT_TRUE(f.app.lines.empty()) << c.what;
    }
}

TEST(install_archive, the_mods_own_items_may_change_shape)
{
    // An earlier release's HollowmereFixes folder gives way to a loose file
    // of that name; the player's other folders stay as they were.
    Fixture f;
    install_old_release(f.game);
    hm::test::write_zip(f.archive, {
        { "BepInEx/plugins/Cryptlink/Cryptlink.dll", "new cryptlink" },
        { "BepInEx/plugins/HollowmereFixes", "now a single file" },
    });
    auto r = f.install();
    ASSERT_TRUE(r) << error_message(r);
    EXPECT_EQ(read_file(f.game / "BepInEx/plugins/HollowmereFixes"), "now a single file");
    EXPECT_EQ(read_file(f.game / "BepInEx/plugins/OtherMod/OtherMod.dll"), "someone else's");
    EXPECT_EQ(read_file(f.game / "BepInEx/config/cryptlink.cfg"), "old cfg");
}

TEST(install_archive, a_unicode_path_field_names_the_entry_when_it_belongs_to_the_stored_name)
{
    // Tools that store a name in a legacy code page put its UTF-8 form in an
    // Info-ZIP Unicode Path field: here the Cyrillic name in code page 866,
    // which read as the format's default code page would be other letters.
    const std::string cp866_name = "BepInEx/config/\x8f\xe0\xa8\xa2\xa5\xe2.cfg";
    const std::string utf8_name = "BepInEx/config/\u041f\u0440\u0438\u0432\u0435\u0442.cfg";
    const std::string placeholder = "BepInEx/config/xxxxxx.cfg";
    struct Case {
        std::string what;
        std::string field_name;
        std::optional<std::uint32_t> crc;
        // The file installed, or the failure.
        std::string installed;
        std::string message;
    };
    const Case cases[] = {
        { "the field's name is taken", utf8_name, std::nullopt, utf8_name, "" },
        // A field whose CRC is not that of the stored name was written for an
        // earlier name by a tool that renamed the entry without knowing the
        // field: ignored, as Info-ZIP and the ZIP library ignore it, and the
        // stored name (in the default code page) holds.
        { "a field for another name is ignored", "BepInEx/config/renamed.cfg", 0x12345678u,
            "BepInEx/config/\u00c5\u03b1\u00bf\u00f3\u00d1\u0393.cfg", "" },
        // A field that is not UTF-8 is ignored too.
        { "a field that is not UTF-8 is ignored", "BepInEx/config/\xff.cfg", std::nullopt,
            "BepInEx/config/\u00c5\u03b1\u00bf\u00f3\u00d1\u0393.cfg", "" },
        // The name that would be written is the one checked.
        { "the field's name is checked", "../evil.cfg", std::nullopt, "",
            "archive contains an unsafe path: ../evil.cfg" },
        { "the field's name is checked for the loader", "BepInEx/core/BepInEx.dll", std::nullopt, "",
            "archive contains an unsafe path: BepInEx/core/BepInEx.dll (the download must not replace BepInEx "
            "itself)" },
    };
    for (const auto& c : cases) {
        Fixture f;
        auto before = snapshot_tree(f.game);
        auto entries = hm::test::minimal_release();
        entries.push_back({ placeholder, "settings" });
        hm::test::write_zip(f.archive, entries);
        hm::test::rename_entry_in_place(f.archive, placeholder, cp866_name);
        hm::test::add_unicode_path_field(f.archive, cp866_name, c.field_name, c.crc);
        auto r = f.install();
        if (c.message.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << error_message(r);
            EXPECT_EQ(read_file(f.game / hm::platform::path_from_utf8(c.installed)), "settings") << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message(), c.message) << c.what;
            EXPECT_EQ(snapshot_tree(f.game), before) << c.what;
        }
    }
}

TEST(install_archive, letter_case_is_compared_as_windows_does_beyond_ascii_too)
{
    Fixture f;
    auto before = snapshot_tree(f.game);
    hm::test::write_zip(f.archive, {
        { "BepInEx/plugins/Cryptlink/Cryptlink.dll", "main" },
        { "BepInEx/plugins/\u00c4rger/a.dll", "first spelling" },
        { "BepInEx/plugins/\u00e4RGER/b.dll", "second spelling" },
    });
    auto r = f.install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "archive contains an unsafe path: BepInEx/plugins/\u00e4RGER/b.dll "
                                   "(BepInEx/plugins/\u00e4RGER and BepInEx/plugins/\u00c4rger are one name on Windows)");
    EXPECT_EQ(snapshot_tree(f.game), before);
}

TEST(install_archive, reports_reader_failures_with_their_context)
{
    {
        Fixture f;
        auto r = f.install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "opening " + f.archive.string() + ": No such file or directory (os error 2)");
    }
    {
        Fixture f;
        write_file(f.archive, "this is not an archive at all, just some text that is long enough");
        auto r = f.install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Zip);
        EXPECT_TRUE(r.error().message().starts_with("reading " + f.archive.string() + ": invalid Zip archive: "))
            << r.error().message();
    }
    {
        Fixture f;
        hm::test::write_zip(f.archive, hm::test::minimal_release());
        auto r = f.install("1.4 beta");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "invalid input: odd version \"1.4 beta\"");
    }
}

TEST(install_archive, refuses_encrypted_and_foreign_methods_and_damaged_data_leaving_the_game_alone)
{
    struct Case {
        ZipEntrySpec bad;
        std::string message_after_prefix;
        bool corrupt_stored_data = false;
    };
    const Case cases[] = {
        { { "BepInEx/plugins/Cryptlink/Cryptlink.dll", "secret data", ZipEntrySpec::Method::Deflate, true },
            "zip|reading BepInEx/plugins/Cryptlink/Cryptlink.dll: Password required to decrypt file" },
        { { "BepInEx/plugins/Cryptlink/Cryptlink.dll", "squeezed", ZipEntrySpec::Method::Bzip2 },
            "zip|reading BepInEx/plugins/Cryptlink/Cryptlink.dll: Compression method not supported" },
        { { "BepInEx/plugins/Cryptlink/Cryptlink.dll", "UNIQUE-STORED-PAYLOAD", ZipEntrySpec::Method::Store },
            "io|unpacking BepInEx/plugins/Cryptlink/Cryptlink.dll: Invalid checksum", true },
    };
    for (const auto& c : cases) {
        Fixture f;
        install_old_release(f.game);
        auto before = snapshot_tree(f.game);
        std::vector<ZipEntrySpec> entries = { { "BepInEx/config/cryptlink.cfg", "new cfg" }, c.bad };
        hm::test::write_zip(f.archive, entries);
        if (c.corrupt_stored_data) {
            std::string bytes = read_file(f.archive);
            auto at = bytes.find("UNIQUE-STORED-PAYLOAD");
            ASSERT_NE(at, std::string::npos);
            bytes[at] = 'X';
            write_file(f.archive, bytes);
        }
        auto r = f.install();
        ASSERT_FALSE(r);
        EXPECT_EQ(std::string(kind_code(r.error().kind())) + "|" + r.error().message(), c.message_after_prefix);
        EXPECT_EQ(snapshot_tree(f.game), before);
        EXPECT_EQ(f.app.lines, std::vector<std::string> { "Unpacking 2 files" });
    }
}

TEST(install_archive, of_several_damaged_entries_the_first_in_the_archive_is_reported)
{
    // The large first entry and the small ones after it are unpacked on two
    // threads; the small ones fail long before the large one's checksum is
    // read, yet the first entry's failure is the one told, as when the
    // entries are unpacked one after another.
    std::string large(6 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 2654435761u) >> 13);
    large.replace(large.size() / 2, 12, "UNIQUE-LARGE");
    for (int damaged_large : { 1, 0 }) {
        SCOPED_TRACE(damaged_large ? "both damaged" : "the small one damaged");
        Fixture f;
        install_old_release(f.game);
        auto before = snapshot_tree(f.game);
        hm::test::write_zip(f.archive, {
            { "BepInEx/plugins/Cryptlink/Cryptlink.dll", large, ZipEntrySpec::Method::Store },
            { "BepInEx/plugins/Cryptlink/small.txt", "UNIQUE-SMALL", ZipEntrySpec::Method::Store },
            { "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", "fixes" },
        });
        std::string bytes = read_file(f.archive);
        for (std::string_view marker : { "UNIQUE-SMALL", "UNIQUE-LARGE" }) {
            if (marker == "UNIQUE-LARGE" && !damaged_large)
                continue;
            auto at = bytes.find(marker);
            ASSERT_NE(at, std::string::npos);
            bytes[at] = 'X';
        }
        write_file(f.archive, bytes);
        auto r = f.install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), std::string("unpacking BepInEx/plugins/Cryptlink/")
                + (damaged_large ? "Cryptlink.dll" : "small.txt") + ": Invalid checksum");
        EXPECT_EQ(snapshot_tree(f.game), before);
        EXPECT_FALSE(fs::exists(f.game / ".hollowmere-staging"));
    }
}

TEST(archive_file, reads_at_any_offset_through_its_buffer_as_from_the_file)
{
    hm::test::TempDir dir;
    std::string content(700 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 8);
    write_file(dir.path() / "file", content);
    auto file = ArchiveFile::open(dir.path() / "file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), content.size());

    struct Case {
        std::uint64_t offset;
        std::size_t length;
    };
    // In this order: the start, a piece straddling the buffer's end, one
    // begun from the buffer and finished past the file's end, pieces larger
    // than the buffer, a jump back, the end of the file and past it, also
    // where no file could reach.
    const Case cases[] = {
        { 0, 10 },
        { 256 * 1024 - 5, 10 },
        { 256 * 1024, 600 * 1024 },
        { 100, 300 * 1024 },
        { 3, 5 },
        { 200 * 1024, 500 * 1024 },
        { content.size() - 3, 10 },
        { content.size(), 10 },
        { content.size() + 100, 5 },
        { UINT64_MAX - 2, 5 },
        { 1, 1 },
    };
    for (const auto& c : cases) {
        std::vector<std::byte> bytes(c.length);
        auto got = file->read_at(c.offset, bytes);
        ASSERT_TRUE(got) << c.offset;
        const std::size_t expected = c.offset >= content.size() ? 0 : std::min(c.length, content.size() - c.offset);
        ASSERT_EQ(*got, expected) << c.offset;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), *got),
            content.substr(std::min<std::size_t>(c.offset, content.size()), expected))
            << c.offset;
    }
    EXPECT_FALSE(ArchiveFile::open(dir.path() / "missing"));
}

TEST(install_archive, entries_larger_than_the_buffers_arrive_whole)
{
    // Larger than the reading and the writing buffer, in both methods.
    std::string noise(900 * 1024, '\0');
    std::uint32_t state = 1;
    for (auto& c : noise) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    const std::string text = std::string(600 * 1024, 'a') + "end";
    Fixture f;
    auto entries = full_release();
    entries.push_back({ "BepInEx/plugins/Cryptlink/stored.bin", noise, ZipEntrySpec::Method::Store });
    entries.push_back({ "BepInEx/plugins/Cryptlink/deflated.bin", noise + text });
    // A name given twice: the later entry's file replaces the earlier one
    // while both may still await their flush.
    entries.push_back({ "BepInEx/plugins/Cryptlink/readme.tx2", "read me again" });
    hm::test::write_zip(f.archive, entries);
    hm::test::rename_entry_in_place(f.archive, "BepInEx/plugins/Cryptlink/readme.tx2",
        "BepInEx/plugins/Cryptlink/readme.txt");
    auto r = f.install();
    ASSERT_TRUE(r) << error_message(r);
    EXPECT_TRUE(read_file(f.game / "BepInEx/plugins/Cryptlink/stored.bin") == noise);
    EXPECT_TRUE(read_file(f.game / "BepInEx/plugins/Cryptlink/deflated.bin") == noise + text);
    EXPECT_EQ(read_file(f.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll"), "new cryptlink");
    EXPECT_EQ(read_file(f.game / "BepInEx/plugins/Cryptlink/readme.txt"), "read me again");
}

TEST(install_archive, an_archive_with_zip64_records_installs)
{
    // The central directory is read by our own code too; Info-ZIP's -fz
    // writes the ZIP64 end record, its locator and ZIP64 extra fields.
    Fixture f;
    const fs::path source = f.dir.path() / "source";
    write_file(source / "BepInEx/plugins/Cryptlink/Cryptlink.dll", "zip64 cryptlink");
    write_file(source / "BepInEx/config/cryptlink.cfg", "zip64 cfg");
    auto zipped = hm::platform::run_captured("sh",
        { "-c", "cd \"$0\" && zip -q -r -fz \"$1\" BepInEx", source.string(), f.archive.string() });
    if (!zipped || zipped->exit_code != 0)
        GTEST_SKIP() << "Info-ZIP's zip is not available";
    auto r = f.install();
    ASSERT_TRUE(r) << error_message(r);
    EXPECT_EQ(read_file(f.game / "BepInEx/plugins/Cryptlink/Cryptlink.dll"), "zip64 cryptlink");
    EXPECT_EQ(read_file(f.game / "BepInEx/config/cryptlink.cfg"), "zip64 cfg");
}

TEST(install_archive, a_nul_in_a_stored_name_is_seen_and_refused)
{
    // The ZIP library shows the NUL as a space; unpacked, the entry would
    // have become "a b.dll".
    Fixture f;
    auto before = snapshot_tree(f.game);
    auto entries = full_release();
    entries.push_back({ "BepInEx/plugins/a_b.dll", "payload" });
    hm::test::write_zip(f.archive, entries);
    hm::test::rename_entry_in_place(f.archive, "BepInEx/plugins/a_b.dll", std::string("BepInEx/plugins/a\0b.dll", 23));
    auto r = f.install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("archive contains an unsafe path: BepInEx/plugins/a\0b.dll", 56));
    EXPECT_EQ(snapshot_tree(f.game), before);
    EXPECT_TRUE(f.app.lines.empty());
}

TEST(install_archive, a_damaged_local_header_signature_stops_before_anything_is_written)
{
    Fixture f;
    install_old_release(f.game);
    auto before = snapshot_tree(f.game);
    hm::test::write_zip(f.archive, full_release());
    hm::test::damage_local_signature(f.archive, "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll");
    auto r = f.install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Zip);
    EXPECT_EQ(r.error().message(), "reading zip entry 2: invalid Zip archive: damaged local header");
    EXPECT_EQ(snapshot_tree(f.game), before);
    EXPECT_TRUE(f.app.lines.empty());
}

TEST(install_archive, data_longer_than_declared_stops_at_the_declared_size)
{
    // Half a mebibyte of zeros deflates to a few hundred bytes; the archive
    // says the file has 1000.
    Fixture f;
    install_old_release(f.game);
    auto before = snapshot_tree(f.game);
    hm::test::write_zip(f.archive, {
        { "BepInEx/config/cryptlink.cfg", "new cfg" },
        { "BepInEx/plugins/Cryptlink/Cryptlink.dll", std::string(512 * 1024, '\0') },
    });
    hm::test::set_declared_size(f.archive, "BepInEx/plugins/Cryptlink/Cryptlink.dll", 1000);
    auto r = f.install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unpacking BepInEx/plugins/Cryptlink/Cryptlink.dll: invalid Zip archive: the data "
                                   "is longer than the 1000 bytes the archive declares");
    EXPECT_EQ(snapshot_tree(f.game), before);
    EXPECT_FALSE(fs::exists(f.game / staging_folder_name));
    EXPECT_EQ(f.app.lines, std::vector<std::string> { "Unpacking 2 files" });
}

namespace {

// A tmpfs of one mebibyte mounted on a folder while the object lives; needs
// root.
class SmallVolume {
public:
    explicit SmallVolume(fs::path at) : m_at(std::move(at))
    {
        fs::create_directories(m_at);
        auto mounted = hm::platform::run_captured("mount", { "-t", "tmpfs", "-o", "size=1m", "tmpfs", m_at.string() });
        m_mounted = mounted && mounted->exit_code == 0;
    }
    ~SmallVolume()
    {
        if (m_mounted)
            (void)hm::platform::run_captured("umount", { m_at.string() });
    }
    bool mounted() const { return m_mounted; }

private:
    fs::path m_at;
    bool m_mounted = false;
};

}

TEST(install_archive, a_release_larger_than_the_free_space_is_refused_before_unpacking)
{
    hm::test::TempDir dir;
    SmallVolume volume(dir.path() / "volume");
    if (!volume.mounted())
        GTEST_SKIP() << "needs root to mount a small volume";
    const fs::path game = dir.path() / "volume" / "Graveyard Keeper 2";
    make_game(game);
    auto before = snapshot_tree(game);
    const fs::path archive = dir.path() / "release.zip";
    hm::test::write_zip(archive, {
        { "BepInEx/plugins/Cryptlink/Cryptlink.dll", std::string(1024 * 1024, '\0') },
        { "BepInEx/plugins/Cryptlink/Cryptlink.pdb", std::string(1024 * 1024, '\0') },
    });
    RecordingApp app;
    auto r = install_archive(game, archive, "1.4.0", app);
    ASSERT_FALSE(r);
    const std::string message = r.error().message();
    EXPECT_TRUE(message.starts_with("unpacking into " + game.string() + ": the files need 2097152 bytes, but only "))
        << message;
    EXPECT_TRUE(message.ends_with(" bytes are free")) << message;
    EXPECT_EQ(snapshot_tree(game), before);
    EXPECT_TRUE(app.lines.empty());
}

namespace {

// What a child run reports back: the outcome and the lines, one per line.
std::string outcome_text(const std::expected<void, CommandError>& r, const RecordingApp& app)
{
    std::string out = r ? "ok" : r.error().message();
    for (const auto& line : app.lines)
        out += "\n" + line;
    return out;
}

void give_to_root(const fs::path& path, fs::perms mode)
{
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    fs::permissions(path, mode);
}

}

// Each step of the swap is made to fail for real: the installation runs as
// the unprivileged user, and the folders are prepared so that the file
// system itself refuses exactly that step.
TEST(install_archive, every_failing_swap_step_puts_the_game_folder_back_byte_for_byte)
{
    if (!hm::test::can_switch_user())
        GTEST_SKIP() << "needs root to run the installation as an unprivileged user";

    struct Case {
        std::string name;
        bool old_release;
        std::function<void(const fs::path& game)> prepare;
        std::function<void(RecordingApp& app, const fs::path& game)> react;
        std::function<std::string(const fs::path& game)> expected_context;
        std::string system_text;
        std::vector<std::string> installed_lines;
    };
    const auto plugins = [](const fs::path& g) { return g / "BepInEx" / "plugins"; };
    const Case cases[] = {
        { "clearing a backup", true,
            [&](const fs::path& g) {
                auto backup = plugins(g) / "HollowmereFixes.hollowmere-old";
                write_file(backup / "locked.dll", "left by a crash");
                give_to_root(backup, fs::perms(0755));
                give_to_root(backup / "locked.dll", fs::perms(0644));
            },
            nullptr,
            [&](const fs::path& g) { return "clearing " + (plugins(g) / "HollowmereFixes.hollowmere-old").string(); },
            "Permission denied (os error 13)",
            { "Installed BepInEx/config/cryptlink.cfg", "Installed BepInEx/plugins/Cryptlink" } },
        { "creating a folder", true,
            [&](const fs::path& g) { give_to_root(g / "BepInEx", fs::perms(0755)); },
            nullptr,
            [&](const fs::path& g) { return "creating " + (g / "BepInEx" / "zzz").string(); },
            "Permission denied (os error 13)",
            { "Installed BepInEx/config/cryptlink.cfg", "Installed BepInEx/plugins/Cryptlink",
                "Installed BepInEx/plugins/HollowmereFixes" } },
        { "moving an item aside", true,
            [&](const fs::path& g) {
                // A sticky folder lets only an entry's owner rename it.
                give_to_root(plugins(g), fs::perms(01777));
                give_to_root(plugins(g) / "Cryptlink", fs::perms(0755));
            },
            nullptr,
            [&](const fs::path& g) { return "moving " + (plugins(g) / "Cryptlink").string() + " aside"; },
            "Operation not permitted (os error 1)",
            { "Installed BepInEx/config/cryptlink.cfg" } },
        { "putting a new item in place", false,
            [&](const fs::path& g) { give_to_root(plugins(g), fs::perms(0755)); },
            nullptr,
            [&](const fs::path& g) { return "putting " + (plugins(g) / "Cryptlink").string() + " in place"; },
            "Permission denied (os error 13)",
            { "Installed BepInEx/config/cryptlink.cfg" } },
        { "putting a replacement in place", true,
            nullptr,
            [&](RecordingApp& app, const fs::path& g) {
                // Once the first item is in, the staged plug-in folders can
                // no longer leave their folder; moving the live one aside
                // still works, so the failure comes after it.
                auto staged_plugins = g / staging_folder_name / "BepInEx" / "plugins";
                app.on_line = [staged_plugins](const std::string& line) {
                    if (line == "Installed BepInEx/config/cryptlink.cfg")
                        fs::permissions(staged_plugins, fs::perms(0555));
                    if (line.starts_with("Install failed"))
                        fs::permissions(staged_plugins, fs::perms(0755));
                };
            },
            [&](const fs::path& g) { return "putting " + (plugins(g) / "Cryptlink").string() + " in place"; },
            "Permission denied (os error 13)",
            { "Installed BepInEx/config/cryptlink.cfg" } },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.old_release)
            install_old_release(f.game);
        auto entries = full_release();
        entries.push_back({ "BepInEx/zzz/extra.cfg", "new extra" });
        hm::test::write_zip(f.archive, entries);
        hm::test::let_nobody_in(f.dir.path());
        hm::test::give_to_nobody(f.game);
        if (c.prepare)
            c.prepare(f.game);
        auto before = snapshot_tree(f.game);

        auto reported = hm::test::run_as_nobody([&] {
            RecordingApp app;
            if (c.react)
                c.react(app, f.game);
            auto r = install_archive(f.game, f.archive, "1.4.0", app);
            return outcome_text(r, app);
        });
        ASSERT_TRUE(reported.has_value());

        std::string expected = c.expected_context(f.game) + " (no write access to " + f.game.string() + advice_tail
            + ": " + c.system_text + "\nUnpacking 5 files";
        for (const auto& line : c.installed_lines)
            expected += "\n" + line;
        expected += "\nInstall failed; the previous files were put back";
        EXPECT_EQ(*reported, expected);
        EXPECT_EQ(snapshot_tree(f.game), before);
    }
}

// Run only as the child of the crash test below, under strace, which kills
// it at a chosen system call.
TEST(crash_child, DISABLED_install_archive)
{
    auto game = std::getenv("HM_CRASH_GAME");
    auto archive = std::getenv("HM_CRASH_ARCHIVE");
    if (!game || !archive)
        GTEST_SKIP();
    RecordingApp app;
    auto r = install_archive(game, archive, "1.4.0", app);
    std::printf("%s\n", r ? "completed" : r.error().message().c_str());
}

TEST(install_archive, a_crash_at_any_step_leaves_a_folder_the_next_installation_repairs)
{
    auto strace = hm::platform::run_captured("strace", { "-V" });
    if (!strace || strace->exit_code != 0)
        GTEST_SKIP() << "strace is not available";

    hm::test::TempDir work;
    auto archive = work.path() / "release.zip";
    hm::test::write_zip(archive, full_release());
    auto self = fs::read_symlink("/proc/self/exe");

    // The tree a clean installation over the old release produces.
    std::map<std::string, std::string> expected;
    {
        Fixture f;
        install_old_release(f.game);
        fs::copy_file(archive, f.archive);
        ASSERT_TRUE(f.install());
        expected = snapshot_tree(f.game);
    }

    int crashes = 0;
    for (std::string call : { "rename", "mkdir", "unlink", "unlinkat", "rmdir" }) {
        for (int n = 1; n < 400; ++n) {
            Fixture f;
            install_old_release(f.game);
            hm::test::ScopedEnv env;
            env.set("HM_CRASH_GAME", f.game.string());
            env.set("HM_CRASH_ARCHIVE", archive.string());
            auto run = hm::platform::run_captured("strace", { "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(n), "--", self.string(),
                "--gtest_also_run_disabled_tests", "--gtest_filter=crash_child.DISABLED_install_archive" });
            ASSERT_TRUE(run);
            if (run->out.find("completed") != std::string::npos)
                break;
            ++crashes;
            SCOPED_TRACE(call + " number " + std::to_string(n));
            // The next installation clears what the crash left and completes.
            auto repaired = install_archive(f.game, archive, "1.4.0", f.app);
            ASSERT_TRUE(repaired) << error_message(repaired);
            EXPECT_EQ(snapshot_tree(f.game), expected);
        }
    }
    EXPECT_GT(crashes, 10);
}
