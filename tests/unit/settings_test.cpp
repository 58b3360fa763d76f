/*
 * Exercises write_atomic, which writes a .tmp file beside the target and then renames it over the
 * target, together with the settings reader and writer. The parse table fixes which JSON texts
 * count as settings. The save and load tests run in a sandboxed home, so settings_path resolves
 * under that home's .config folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "commands/settings.hpp"
#include "commands/write_atomic.hpp"
#include "support/sandbox.hpp"

using namespace hm;
using hm::test::read_file;
using hm::test::write_file;

TEST(write_atomic, replaces_the_whole_content_and_leaves_no_temporary_file)
{
    hm::test::TempDir dir;
    auto target = dir.path() / "settings.json";
    // The old content is longer than the new, so the exact match below shows the target was
    // replaced whole rather than overwritten in place.
    write_file(target, "old content that is longer than the new one");
    ASSERT_TRUE(write_atomic(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json.tmp"));
}

TEST(write_atomic, a_failed_rename_keeps_the_target_and_leaves_the_temporary_file)
{
    hm::test::TempDir dir;
    // A folder at the target makes the rename fail for real.
    auto target = dir.path() / "target";
    // The child entry keeps the folder non-empty, and checking for it afterwards shows the failed
    // rename left the folder as it was.
    std::filesystem::create_directories(target / "inside");
    auto result = write_atomic(target, "bytes");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(result.error().message().starts_with("replacing " + target.string() + ": ")) << result.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_EQ(read_file(dir.path() / "target.tmp"), "bytes");
    // The next write truncates and reuses the temporary file.
    std::filesystem::remove_all(target);
    ASSERT_TRUE(write_atomic(target, "b"));
    EXPECT_EQ(read_file(target), "b");
}

TEST(write_atomic, a_missing_folder_fails_while_creating_the_temporary_file)
{
    hm::test::TempDir dir;
    auto target = dir.path() / "missing" / "x.txt";
    auto result = write_atomic(target, "x");
    ASSERT_FALSE(result);
    // The message names the temporary path rather than the target, and it ends with the operating
    // system's error text followed by its code in parentheses.
    EXPECT_EQ(result.error().message(),
        "creating " + (dir.path() / "missing" / "x.txt.tmp").string() + ": No such file or directory (os error 2)");
}

TEST(settings, reading_accepts_only_one_clean_object)
{
    struct Case {
        const char* text;
        bool readable;
        std::optional<std::string> game_dir;
    };
    // A null game_dir reads as no folder, and whitespace, unknown keys and escapes are handled.
    // Trailing text, a repeated key, a non-string value, a non-object or non-JSON text makes the
    // whole file unreadable.
    const Case cases[] = {
        { "{}", true, std::nullopt },
        { "{\"game_dir\": null}", true, std::nullopt },
        { "{\n  \"game_dir\": \"/games/GK2\"\n}", true, "/games/GK2" },
        { " { \"other\": 1, \"game_dir\": \"C:\\\\Games\\\\GK2\" } ", true, "C:\\Games\\GK2" },
        { "{\"game_dir\": \"/a\"} trailing", false, std::nullopt },
        { "{\"game_dir\": \"/a\", \"game_dir\": \"/b\"}", false, std::nullopt },
        { "{\"game_dir\": 5}", false, std::nullopt },
        { "[]", false, std::nullopt },
        { "", false, std::nullopt },
        { "not json", false, std::nullopt },
    };
    for (const auto& c : cases) {
        auto parsed = parse_settings(c.text);
        ASSERT_EQ(parsed.has_value(), c.readable) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->game_dir.has_value(), c.game_dir.has_value()) << c.text;
            if (c.game_dir) {
                EXPECT_EQ(parsed->game_dir->string(), *c.game_dir);
            }
        }
    }
}

TEST(settings, are_written_with_two_space_indent_and_escaped_backslashes)
{
    hm::test::SandboxHome sandbox;
    save_settings(Settings { std::filesystem::path("C:\\Games\\GK2") });
    auto path = settings_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path().parent_path(), sandbox.home() / ".config");
    // The exact bytes fix the layout: braces on their own lines, a two-space indent, and each
    // backslash of the path doubled.
    EXPECT_EQ(read_file(*path), "{\n  \"game_dir\": \"C:\\\\Games\\\\GK2\"\n}");
    auto loaded = load_settings();
    ASSERT_TRUE(loaded && loaded->game_dir);
    EXPECT_EQ(loaded->game_dir->string(), "C:\\Games\\GK2");
}

TEST(settings, missing_or_unreadable_files_mean_no_saved_folder)
{
    hm::test::SandboxHome sandbox;
    EXPECT_FALSE(load_settings());
    // Two objects in one file count as unreadable, so loading reports no saved folder instead of
    // taking the first one.
    write_file(*settings_path(), "{\"game_dir\":\"/x\"} {}");
    EXPECT_FALSE(load_settings());
}

TEST(settings, a_folder_that_is_not_utf8_is_not_saved)
{
    hm::test::SandboxHome sandbox;
    // A lone 0xFF byte is never valid UTF-8, so save_settings writes nothing and no settings file
    // is created.
    save_settings(Settings { std::filesystem::path("/games/\xFF") });
    EXPECT_FALSE(std::filesystem::exists(*settings_path()));
}
