#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "steam/discovery.hpp"
#include "steam/mount_points.hpp"
#include "steam/registry_text.hpp"
#include "steam/steam_sources.hpp"
#include "support/sandbox.hpp"

using namespace hm;
using hm::test::SandboxHome;
using hm::test::TempDir;
using hm::test::write_file;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using Paths = std::vector<fs::path>;

fs::path make_dir(const fs::path& path)
{
    fs::create_directories(path);
    return path;
}

fs::path real(const fs::path& path) { return fs::canonical(path); }

std::string library_file_blocks(const std::vector<std::string>& paths)
{
    std::string text = "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"12345\"\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + paths[i]
            + "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"4358690\"\t\t\"123\"\n\t\t}\n\t}\n";
    }
    return text + "}\n";
}

std::string library_file_texts(const std::vector<std::string>& paths)
{
    std::string text = "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1\"\n";
    for (std::size_t i = 0; i < paths.size(); ++i)
        text += "\t\"" + std::to_string(i + 1) + "\"\t\t\"" + paths[i] + "\"\n";
    return text + "}\n";
}

// Sources that hand out fixed lists and count how often they are asked.
struct FixedSources {
    Paths roots;
    Paths volumes;
    int root_calls = 0;
    int volume_calls = 0;

    SteamSources sources()
    {
        return SteamSources {
            .root_candidates = [this] { ++root_calls; return roots; },
            .volume_roots = [this] { ++volume_calls; return volumes; },
        };
    }
};

std::vector<std::byte> utf16le(std::u16string_view s)
{
    std::vector<std::byte> out;
    for (char16_t c : s) {
        out.push_back(std::byte(c & 0xFF));
        out.push_back(std::byte(c >> 8));
    }
    return out;
}

}

TEST(steam, registry_values_become_candidate_texts)
{
    struct Case {
        const char* name;
        std::vector<std::byte> data;
        std::uint32_t type;
        std::optional<std::string> expected;
    };
    auto odd = utf16le(u"C:\\Steam\0"s);
    odd.push_back(std::byte(0x41));
    const Case cases[] = {
        { "forward slashes become backslashes", utf16le(u"c:/program files (x86)/steam\0"s), reg_sz,
            "c:\\program files (x86)\\steam" },
        { "every trailing NUL removed", utf16le(u"C:\\Steam\0\0\0"s), reg_sz, "C:\\Steam" },
        { "no terminator at all", utf16le(u"C:\\Steam"), reg_sz, "C:\\Steam" },
        { "expandable taken literally", utf16le(u"%ProgramFiles%\\Steam\0"s), reg_expand_sz, "%ProgramFiles%\\Steam" },
        { "multi-string separators become line feeds", utf16le(u"C:\\A\0D:/B\0\0"s), reg_multi_sz, "C:\\A\nD:\\B" },
        { "non-ASCII and a surrogate pair", utf16le(u"D:\\Spi\u00e9le\\\U0001F3AE\0"s), reg_sz,
            "D:\\Spi\xC3\xA9le\\\xF0\x9F\x8E\xAE" },
        { "unpaired surrogate replaced", utf16le(u"a\xD800" "b\0"s), reg_sz, "a\xEF\xBF\xBD" "b" },
        { "dangling odd byte dropped", odd, reg_sz, "C:\\Steam" },
        { "empty string stays a candidate", {}, reg_sz, "" },
        { "a DWORD is not a string", { std::byte(1), std::byte(0), std::byte(0), std::byte(0) }, reg_dword, std::nullopt },
        { "binary is not a string", utf16le(u"C:\\Steam"), 3, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registry_value_text(c.data, c.type), c.expected);
    }
}

TEST(steam, mount_points_under_the_volume_folders_sorted_once)
{
    const std::string table = "sysfs /sys sysfs rw 0 0\n"
                              "/dev/sdc1 /run/media/ann/Games\\040Disk ext4 rw 0 0\n"
                              "/dev/sdb1 /mnt/data ext4 rw 0 0\n"
                              "/dev/sdd1 /media/usb ext4 rw 0 0\n"
                              "/dev/sdb1 /mnt/data ext4 rw 0 0\n"
                              "/dev/sde1 /mnt ext4 rw 0 0\n"
                              "/dev/sdf1 /mntx ext4 rw 0 0\n"
                              "/dev/sdg1 /home/ann/media ext4 rw 0 0\n"
                              "tmpfs /run/user/1000 tmpfs rw 0 0\n"
                              "broken-line-without-fields\n"
                              "/dev/sdh1 /media/back\\134slash vfat rw 0 0";
    const std::vector<std::string> expected = {
        "/media/back\\slash", "/media/usb", "/mnt", "/mnt/data", "/run/media/ann/Games Disk",
    };
    EXPECT_EQ(removable_mount_points(table), expected);
    EXPECT_TRUE(removable_mount_points("").empty());
}

TEST(steam, library_files_yield_their_paths_in_file_order)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "numbered blocks with a path", library_file_blocks({ "/games/one", "/games/two" }), { "/games/one", "/games/two" } },
        { "numbered texts", library_file_texts({ "/old/one", "/old/two" }), { "/old/one", "/old/two" } },
        { "surrounding white space trimmed, empty skipped",
            "libraryfolders { 0 \"  /a \" 1 \"   \" 2 { path \"\\t/b\\n\" } 3 { path \"\" } }", { "/a", "/b" } },
        { "other keys skipped, an empty key counts as a number",
            "libraryfolders { \"x1\" /x \"\" /empty-key \"-1\" /minus \"01\" /zero-one }", { "/empty-key", "/zero-one" } },
        { "entry without a usable path skipped",
            "libraryfolders { 0 { label x } 1 { path { } } 2 { PATH /upper } }", { "/upper" } },
        { "first path key of an entry wins", "libraryfolders { 0 { path /first path /second } }", { "/first" } },
        { "libraryfolders as a text yields nothing", "libraryfolders /nope", {} },
        { "missing libraryfolders yields nothing", "other { 0 /a }", {} },
        { "rejected by the reader yields nothing", "libraryfolders { 0 /a } }", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const auto& p : library_folders_from_text(c.text))
            got.push_back(p.string());
        EXPECT_EQ(got, c.expected);
    }
}

TEST(steam, normalize_dirs_keeps_existing_folders_once_in_canonical_form)
{
    TempDir tmp;
    auto a = make_dir(tmp.path() / "a");
    auto b = make_dir(tmp.path() / "b");
    write_file(tmp.path() / "file", "x");
    fs::create_directory_symlink(b, tmp.path() / "link-to-b");
    fs::create_symlink(tmp.path() / "file", tmp.path() / "link-to-file");

    Paths input = {
        tmp.path() / "missing", tmp.path() / "link-to-b", a, tmp.path() / "file", tmp.path() / "link-to-file",
        b, tmp.path() / "a" / ".." / "a", "", tmp.path() / "b/",
    };
    Paths expected = { real(b), real(a) };
    EXPECT_EQ(normalize_dirs(input), expected);
}

TEST(steam, find_steamapps_prefers_the_lower_case_name)
{
    TempDir tmp;
    auto lower = make_dir(tmp.path() / "both" / "steamapps");
    make_dir(tmp.path() / "both" / "SteamApps");
    auto mixed = make_dir(tmp.path() / "mixed" / "SteamApps");
    write_file(tmp.path() / "file-only" / "steamapps", "not a folder");
    make_dir(tmp.path() / "none");

    EXPECT_EQ(find_steamapps(tmp.path() / "both"), lower);
    EXPECT_EQ(find_steamapps(tmp.path() / "mixed"), mixed);
    EXPECT_EQ(find_steamapps(tmp.path() / "file-only"), std::nullopt);
    EXPECT_EQ(find_steamapps(tmp.path() / "none"), std::nullopt);
}

TEST(steam, discovery_orders_roots_their_libraries_then_volumes)
{
    TempDir tmp;
    const fs::path t = tmp.path();
    auto root1 = make_dir(t / "root1");
    auto root2 = make_dir(t / "root2");
    auto lib_a = make_dir(t / "libA");
    auto lib_b = make_dir(t / "libB");
    auto lib_c = make_dir(t / "libC");
    auto lib_d = make_dir(t / "libD");
    fs::create_directory_symlink(lib_a, t / "alias-of-A");
    auto volume = make_dir(t / "volume");
    auto vol_steam = make_dir(volume / "Steam");
    auto vol_games_lib = make_dir(volume / "Games" / "SteamLibrary");
    auto vol_pf = make_dir(volume / "Program Files (x86)" / "Steam");
    make_dir(t / "empty-volume");

    // root1: both files, the steamapps one first; duplicates through a link,
    // of the root itself, and across files.
    make_dir(root1 / "steamapps");
    write_file(root1 / "steamapps" / "libraryfolders.vdf",
        library_file_blocks({ root1.string(), "  " + lib_a.string() + "  ", "", (t / "missing").string() }));
    write_file(root1 / "config" / "libraryfolders.vdf",
        library_file_texts({ lib_b.string(), (t / "alias-of-A").string(), root1.string() }));
    // root2: a rejected file beside a good one.
    make_dir(root2 / "SteamApps");
    write_file(root2 / "SteamApps" / "libraryfolders.vdf", "\"libraryfolders\" { \"0\" \"" + lib_d.string() + "\" } }");
    write_file(root2 / "config" / "libraryfolders.vdf", library_file_texts({ lib_c.string(), vol_steam.string() }));

    FixedSources fixed;
    fixed.roots = { t / "nope", root1, t / "root1/", t / "root2" };
    fixed.volumes = { volume, t / "empty-volume" };
    auto found = discover_steam(fixed.sources());
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->steam_root, real(root1));
    Paths expected = {
        real(root1), real(lib_a), real(lib_b), real(root2), real(lib_c),
        // The volume's "Steam" keeps its earlier place from root2's file.
        real(vol_steam), real(vol_pf), real(vol_games_lib),
    };
    EXPECT_EQ(found->libraries, expected);
    EXPECT_EQ(fixed.root_calls, 1);
    EXPECT_EQ(fixed.volume_calls, 1);

    // Nothing is cached: a change on disk shows in the next call.
    fs::remove_all(lib_b);
    auto again = discover_steam(fixed.sources());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(std::count(again->libraries.begin(), again->libraries.end(), real(lib_a)), 1);
    EXPECT_EQ(again->libraries.size(), expected.size() - 1);
}

TEST(steam, no_root_reports_the_raw_candidates_and_scans_no_volume)
{
    TempDir tmp;
    auto library = make_dir(tmp.path() / "volume" / "SteamLibrary");
    write_file(tmp.path() / "a-file", "x");

    FixedSources fixed;
    fixed.roots = { tmp.path() / "gone", tmp.path() / "a-file", tmp.path() / "gone", "" };
    fixed.volumes = { tmp.path() / "volume" };
    auto found = discover_steam(fixed.sources());
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind(), ErrorKind::SteamNotFound);
    const std::string gone = (tmp.path() / "gone").string();
    EXPECT_EQ(found.error().message(),
        "Steam was not found on this PC (checked: " + gone + ", " + (tmp.path() / "a-file").string() + ", " + gone + ", )");
    EXPECT_EQ(fixed.volume_calls, 0);
}

TEST(steam, linux_sources_read_registry_vdf_then_the_usual_folders)
{
    SandboxHome sandbox;
    const fs::path home = sandbox.home();
    auto custom = make_dir(home / "custom-steam");
    write_file(home / ".steam" / "registry.vdf",
        "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n\t\t\t\t\"Steam\"\n"
        "\t\t\t\t{\n\t\t\t\t\t\"language\"\t\t\"english\"\n\t\t\t\t\t\"SteamPath\"\t\t\"" + custom.string()
        + "\"\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");

    Paths expected = {
        custom, home / ".steam/steam", home / ".steam/root", home / ".local/share/Steam",
        home / ".var/app/com.valvesoftware.Steam/.local/share/Steam", home / "snap/steam/common/.local/share/Steam",
    };
    EXPECT_EQ(steam_root_candidates(), expected);

    // XDG_DATA_HOME moves the native folder; a relative value is ignored.
    sandbox.env().set("XDG_DATA_HOME", (home / "data").string());
    EXPECT_EQ(steam_root_candidates()[3], home / "data" / "Steam");
    sandbox.env().set("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(steam_root_candidates()[3], home / ".local/share/Steam");

    // A registry file the reader rejects, or one without the value, adds nothing.
    for (const char* broken : { "\"Registry\" {", "\"Registry\" { \"HKCU\" { } }", "\xFF\xFE" }) {
        write_file(home / ".steam" / "registry.vdf", broken);
        EXPECT_EQ(steam_root_candidates().front(), home / ".steam/steam") << broken;
    }

    // The usual layout: ~/.steam/steam and ~/.steam/root link to the real folder.
    auto real_root = make_dir(home / ".local/share/Steam");
    fs::create_directory_symlink(real_root, home / ".steam" / "steam");
    fs::create_directory_symlink(real_root, home / ".steam" / "root");
    auto found = discover_steam();
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->steam_root, real(real_root));
    EXPECT_EQ(found->libraries.front(), real(real_root));
}
