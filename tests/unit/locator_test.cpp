#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/settings.hpp"
#include "game/game_location.hpp"
#include "game/locate_game.hpp"
#include "support/sandbox.hpp"

using namespace hm;
using hm::test::read_file;
using hm::test::run_invoke;
using hm::test::SandboxHome;
using hm::test::TempDir;
using hm::test::write_file;
namespace fs = std::filesystem;

namespace {

fs::path make_dir(const fs::path& path)
{
    fs::create_directories(path);
    return path;
}

// A folder that passes the game-folder check.
fs::path make_game(const fs::path& folder)
{
    write_file(folder / "GraveyardKeeper2.exe", "MZ");
    make_dir(folder / "GraveyardKeeper2_Data");
    return folder;
}

const char* const manifest_name = "appmanifest_4358690.acf";

std::string manifest(std::string_view installdir, std::string_view state_flags = "4", std::string_view build_id = "18811023")
{
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"4358690\"\n\t\"name\"\t\t\"Graveyard Keeper 2\"\n\t\"StateFlags\"\t\t\""
        + std::string(state_flags) + "\"\n\t\"installdir\"\t\t\"" + std::string(installdir) + "\"\n\t\"buildid\"\t\t\""
        + std::string(build_id) + "\"\n}\n";
}

// A library holding steamapps/common, optionally with a manifest.
struct Library {
    fs::path root;
    fs::path common() const { return root / "steamapps" / "common"; }
    fs::path game(std::string_view name = "Graveyard Keeper 2") const { return common() / name; }
    void write_manifest(std::string_view text) const { write_file(root / "steamapps" / manifest_name, text); }
};

Library make_library(const fs::path& root)
{
    make_dir(root / "steamapps" / "common");
    return Library { root };
}

std::string error_message(const std::expected<fs::path, CommandError>& r) { return r ? "" : r.error().message(); }

struct FixedSources {
    std::vector<fs::path> roots;
    std::vector<fs::path> volumes;
    int root_calls = 0;

    SteamSources sources()
    {
        return SteamSources {
            .root_candidates = [this] { ++root_calls; return roots; },
            .volume_roots = [this] { return volumes; },
        };
    }
};

}

TEST(locator, validate_game_dir_reports_the_first_missing_piece)
{
    TempDir tmp;
    const fs::path t = tmp.path();
    auto good = make_game(t / "good");
    write_file(t / "a-file", "x");
    make_dir(t / "no-exe" / "GraveyardKeeper2_Data");
    make_dir(t / "exe-is-folder" / "GraveyardKeeper2.exe");
    write_file(t / "no-data" / "GraveyardKeeper2.exe", "MZ");
    write_file(t / "data-is-file" / "GraveyardKeeper2.exe", "MZ");
    write_file(t / "data-is-file" / "GraveyardKeeper2_Data", "");
    // Existence tests follow links.
    make_dir(t / "linked");
    fs::create_symlink(good / "GraveyardKeeper2.exe", t / "linked" / "GraveyardKeeper2.exe");
    fs::create_directory_symlink(good / "GraveyardKeeper2_Data", t / "linked" / "GraveyardKeeper2_Data");
    fs::create_directory_symlink(good, t / "link-to-good");
    make_dir(t / "dangling");
    fs::create_symlink(t / "nowhere", t / "dangling" / "GraveyardKeeper2.exe");

    struct Case {
        fs::path folder;
        const char* reason; // null: valid
    };
    const Case cases[] = {
        { good, nullptr },
        { t / "linked", nullptr },
        { t / "link-to-good", nullptr },
        { t / "missing", "folder does not exist" },
        { t / "a-file", "folder does not exist" },
        { "", "folder does not exist" },
        { t / "no-exe", "GraveyardKeeper2.exe not found" },
        { t / "exe-is-folder", "GraveyardKeeper2.exe not found" },
        { t / "dangling", "GraveyardKeeper2.exe not found" },
        { t / "no-data", "GraveyardKeeper2_Data folder not found" },
        { t / "data-is-file", "GraveyardKeeper2_Data folder not found" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        auto result = validate_game_dir(c.folder);
        if (!c.reason) {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(*result, c.folder / "GraveyardKeeper2.exe");
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind(), ErrorKind::InvalidGameDir);
            EXPECT_EQ(result.error().message(), c.folder.string() + " is not a Graveyard Keeper 2 folder: " + c.reason);
        }
    }
}

TEST(locator, resolve_game_dir_trims_and_validates)
{
    TempDir tmp;
    auto game = make_game(tmp.path() / "GK2");

    for (const char* blank : { "", "   ", "\t\n", "\xE3\x80\x80 \xC2\xA0" }) {
        auto r = resolve_game_dir(blank);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(r.error().message(), "invalid input: game folder is empty");
    }

    auto ok = resolve_game_dir("  " + game.string() + "\n");
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(*ok, game);

    const std::string missing = (tmp.path() / "gone").string();
    auto bad = resolve_game_dir(" " + missing + " ");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), validate_game_dir(missing).error());
    EXPECT_EQ(error_message(bad), missing + " is not a Graveyard Keeper 2 folder: folder does not exist");
}

TEST(locator, state_flags_bit_four_means_fully_installed)
{
    const struct {
        const char* flags;
        bool expected;
    } cases[] = {
        { "4", true }, { "6", true }, { "+4", true }, { "4294967295", true }, { "0004", true },
        { "1026", false }, { "0", false }, { "-4", false }, { "", false }, { "4294967296", false },
        { " 4", false }, { "4 ", false }, { "++4", false }, { "0x4", false }, { "4.0", false },
    };
    TempDir tmp;
    auto library = make_library(tmp.path() / "lib");
    make_game(library.game());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        library.write_manifest(manifest("Graveyard Keeper 2", c.flags));
        auto found = probe_library(library.root);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->source, GameSource::AppManifest);
        EXPECT_EQ(found->fully_installed, c.expected);
    }

    // Missing, or not a text: the manifest is still usable, the flag false.
    library.write_manifest("AppState { installdir \"Graveyard Keeper 2\" buildid 7 }");
    EXPECT_FALSE(probe_library(library.root)->fully_installed);
    library.write_manifest("AppState { installdir \"Graveyard Keeper 2\" StateFlags { } }");
    EXPECT_FALSE(probe_library(library.root)->fully_installed);
    // Keys are matched with ASCII case ignored, the first one wins.
    library.write_manifest("appstate { INSTALLDIR \"Graveyard Keeper 2\" stateflags 4 StateFlags 0 BuildID \"\" }");
    auto found = probe_library(library.root);
    EXPECT_TRUE(found->fully_installed);
    EXPECT_EQ(found->build_id, std::optional<std::string>(""));
}

TEST(locator, probe_library_picks_the_manifest_folder_or_the_default_one)
{
    struct Case {
        const char* name;
        std::optional<std::string> manifest_text; // none: no manifest file
        std::vector<std::string> valid_folders;    // below steamapps/common
        std::optional<std::string> game_folder;    // none: nothing found
        GameSource source;
        std::optional<std::string> build_id;
        bool fully_installed;
    };
    const std::string gk2 = "Graveyard Keeper 2";
    const Case cases[] = {
        { "manifest names the default folder", manifest(gk2, "6", "123"), { gk2 }, gk2, GameSource::AppManifest, "123", true },
        { "manifest folder wins over the default", manifest("GK2 Beta", "4", "9"), { "GK2 Beta", gk2 }, "GK2 Beta",
            GameSource::AppManifest, "9", true },
        { "manifest folder invalid, default keeps the manifest data", manifest("GK2 Beta", "2", "9"), { gk2 }, gk2,
            GameSource::CommonFolder, "9", false },
        { "no manifest", std::nullopt, { gk2 }, gk2, GameSource::CommonFolder, std::nullopt, true },
        { "build id written empty stays empty", manifest(gk2, "4", ""), { gk2 }, gk2, GameSource::AppManifest, "", true },
        { "build id kept as written", manifest(gk2, "4", " 42 "), { gk2 }, gk2, GameSource::AppManifest, " 42 ", true },
        { "no build id", "AppState { installdir \"" + gk2 + "\" StateFlags 4 }", { gk2 }, gk2, GameSource::AppManifest,
            std::nullopt, true },
        { "build id as a block", "AppState { installdir \"" + gk2 + "\" buildid { } }", { gk2 }, gk2,
            GameSource::AppManifest, std::nullopt, false },
        { "installdir two dots", manifest("..", "0", "5"), { gk2 }, gk2, GameSource::CommonFolder, std::nullopt, true },
        { "installdir one dot", manifest(".", "0", "5"), { gk2 }, gk2, GameSource::CommonFolder, std::nullopt, true },
        { "installdir with a slash", manifest("x/y", "0", "5"), { gk2, "x/y" }, gk2, GameSource::CommonFolder, std::nullopt, true },
        { "installdir with a backslash", manifest("x\\\\y", "0", "5"), { gk2 }, gk2, GameSource::CommonFolder, std::nullopt, true },
        { "installdir empty", manifest("", "0", "5"), { gk2 }, gk2, GameSource::CommonFolder, std::nullopt, true },
        { "installdir missing", "AppState { buildid 5 StateFlags 0 }", { gk2 }, gk2, GameSource::CommonFolder, std::nullopt, true },
        { "AppState a text", "AppState x", { gk2 }, gk2, GameSource::CommonFolder, std::nullopt, true },
        { "manifest rejected by the reader", manifest(gk2, "0", "5") + "}", { gk2 }, gk2, GameSource::CommonFolder,
            std::nullopt, true },
        { "manifest not UTF-8", "AppState { installdir \"" + gk2 + "\" buildid \"\xFF\" StateFlags 0 }", { gk2 }, gk2,
            GameSource::CommonFolder, std::nullopt, true },
        { "no valid folder", manifest("GK2 Beta"), {}, std::nullopt, GameSource::Manual, std::nullopt, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        auto library = make_library(tmp.path() / "lib");
        make_dir(library.game()); // present but not a game folder unless listed
        if (c.manifest_text)
            library.write_manifest(*c.manifest_text);
        for (const auto& folder : c.valid_folders)
            make_game(library.common() / folder);
        auto found = probe_library(library.root);
        if (!c.game_folder) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->game_dir, library.common() / *c.game_folder);
        EXPECT_EQ(found->exe_path, library.common() / *c.game_folder / "GraveyardKeeper2.exe");
        EXPECT_EQ(found->library_path, library.root);
        EXPECT_EQ(found->steam_root, std::nullopt);
        EXPECT_EQ(found->source, c.source);
        EXPECT_EQ(found->build_id, c.build_id);
        EXPECT_EQ(found->fully_installed, c.fully_installed);
    }
}

TEST(locator, probe_library_without_steamapps_finds_nothing)
{
    TempDir tmp;
    make_game(tmp.path() / "common" / "Graveyard Keeper 2");
    EXPECT_FALSE(probe_library(tmp.path()).has_value());
    EXPECT_FALSE(probe_library(tmp.path() / "missing").has_value());
    // The mixed-case folder name counts.
    make_game(tmp.path() / "SteamApps" / "common" / "Graveyard Keeper 2");
    auto found = probe_library(tmp.path());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->game_dir, tmp.path() / "SteamApps" / "common" / "Graveyard Keeper 2");
}

TEST(locator, location_json_has_its_keys_in_order)
{
    GameLocation location;
    location.game_dir = "/lib/steamapps/common/Graveyard Keeper 2";
    location.exe_path = "/lib/steamapps/common/Graveyard Keeper 2/GraveyardKeeper2.exe";
    location.library_path = fs::path("/lib");
    location.steam_root = fs::path("/root");
    location.build_id = "";
    location.fully_installed = false;
    location.source = GameSource::CommonFolder;
    EXPECT_EQ(location.to_json().dump(),
        R"({"game_dir":"/lib/steamapps/common/Graveyard Keeper 2","exe_path":"/lib/steamapps/common/Graveyard Keeper 2/GraveyardKeeper2.exe",)"
        R"("library_path":"/lib","steam_root":"/root","build_id":"","fully_installed":false,"source":"common_folder"})");

    GameLocation manual;
    manual.game_dir = "/games/GK2";
    manual.exe_path = "/games/GK2/GraveyardKeeper2.exe";
    EXPECT_EQ(manual.to_json().dump(),
        R"({"game_dir":"/games/GK2","exe_path":"/games/GK2/GraveyardKeeper2.exe","library_path":null,)"
        R"("steam_root":null,"build_id":null,"fully_installed":true,"source":"manual"})");
    GameLocation manifest_located = manual;
    manifest_located.source = GameSource::AppManifest;
    EXPECT_EQ(manifest_located.to_json()["source"], "app_manifest");
}

TEST(locator, locate_from_folder_classifies_what_the_player_points_at)
{
    TempDir tmp;
    const fs::path t = tmp.path();
    auto library = make_library(t / "SteamLibrary");
    library.write_manifest(manifest("Graveyard Keeper 2", "4", "77"));
    auto game = make_game(library.game());
    auto other_copy = make_game(library.common() / "GK2 Copy");
    auto outside = make_game(t / "Games" / "GK2");
    fs::create_directory_symlink(library.root, t / "link-to-library");

    auto steam_location = probe_library(library.root);
    ASSERT_TRUE(steam_location.has_value());
    ASSERT_EQ(steam_location->source, GameSource::AppManifest);

    struct Case {
        const char* name;
        fs::path input;
    };
    // Everything that leads to the library's game gives the probe's location.
    const Case via_library[] = {
        { "the game folder", game },
        { "the executable", game / "GraveyardKeeper2.exe" },
        { "the game folder with a trailing separator", fs::path(game.string() + "/") },
        { "the game folder followed by \".\"", fs::path(game.string() + "/.") },
        { "the game folder with \".\" and separators", fs::path(game.string() + "/.//./") },
        { "the library", library.root },
        { "steamapps/common", library.common() },
    };
    for (const auto& c : via_library) {
        SCOPED_TRACE(c.name);
        auto found = locate_from_folder(c.input);
        ASSERT_TRUE(found.has_value()) << found.error().message();
        EXPECT_EQ(found->to_json(), steam_location->to_json());
    }

    // Through a link the probe's own paths are returned; the same folder is
    // recognised by its canonical form.
    auto via_link = locate_from_folder(t / "link-to-library" / "steamapps" / "common" / "Graveyard Keeper 2");
    ASSERT_TRUE(via_link.has_value());
    EXPECT_EQ(via_link->source, GameSource::AppManifest);
    EXPECT_EQ(via_link->library_path, t / "link-to-library");

    // A link to the game folder itself, or ".." in the path, hides the
    // library; it is found from the folder's real place, while the folder
    // keeps the spelling the player chose.
    fs::create_directory_symlink(game, t / "link-to-game");
    const fs::path real_library = fs::canonical(library.root);
    for (const fs::path& spelled : { t / "link-to-game", game / "GraveyardKeeper2_Data" / "..",
             t / "link-to-game" / "GraveyardKeeper2.exe" }) {
        SCOPED_TRACE(spelled.string());
        auto found = locate_from_folder(spelled);
        ASSERT_TRUE(found.has_value()) << found.error().message();
        const fs::path folder = spelled.filename() == "GraveyardKeeper2.exe" ? spelled.parent_path() : spelled;
        EXPECT_EQ(found->game_dir, folder);
        EXPECT_EQ(found->exe_path, folder / "GraveyardKeeper2.exe");
        EXPECT_EQ(found->library_path, real_library);
        EXPECT_EQ(found->source, GameSource::AppManifest);
        EXPECT_EQ(found->build_id, steam_location->build_id);
    }

    // Game folders that are not the one the library points to are manual.
    const Case manual[] = {
        { "a copy outside any library", outside },
        { "its executable", outside / "GraveyardKeeper2.exe" },
        { "a second copy inside the library", other_copy },
        { "a trailing separator", fs::path(outside.string() + "/") },
    };
    for (const auto& c : manual) {
        SCOPED_TRACE(c.name);
        auto found = locate_from_folder(c.input);
        ASSERT_TRUE(found.has_value()) << found.error().message();
        fs::path folder = c.input.filename() == "GraveyardKeeper2.exe" ? c.input.parent_path() : c.input;
        EXPECT_EQ(found->game_dir, folder);
        EXPECT_EQ(found->exe_path, folder / "GraveyardKeeper2.exe");
        EXPECT_EQ(found->source, GameSource::Manual);
        EXPECT_EQ(found->library_path, std::nullopt);
        EXPECT_EQ(found->build_id, std::nullopt);
        EXPECT_TRUE(found->fully_installed);
    }

    // steamapps itself is neither: the error names the path as given.
    auto steamapps = locate_from_folder(library.root / "steamapps");
    ASSERT_FALSE(steamapps.has_value());
    EXPECT_EQ(steamapps.error().message(),
        (library.root / "steamapps").string() + " is not a Graveyard Keeper 2 folder: GraveyardKeeper2.exe not found");
    auto missing = locate_from_folder(t / "nothing-here");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), (t / "nothing-here").string() + " is not a Graveyard Keeper 2 folder: folder does not exist");
}

TEST(locator, locate_from_folder_with_few_ancestors_is_manual)
{
    TempDir tmp;
    make_game(tmp.path() / "GK2");
    std::error_code ec;
    auto previous = fs::current_path();
    fs::current_path(tmp.path());
    auto found = locate_from_folder("GK2");
    fs::current_path(previous, ec);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->game_dir, fs::path("GK2"));
    EXPECT_EQ(found->exe_path, fs::path("GK2") / "GraveyardKeeper2.exe");
    EXPECT_EQ(found->source, GameSource::Manual);
}

TEST(locator, locate_game_searches_steam_in_library_order)
{
    SandboxHome sandbox;
    const fs::path t = sandbox.home();
    auto root1 = make_library(t / "root1");
    auto root2 = make_library(t / "root2");
    auto extra = make_library(t / "extra");
    write_file(root2.root / "config" / "libraryfolders.vdf", "libraryfolders { 0 { path \"" + extra.root.string() + "\" } }");
    make_game(extra.game());

    FixedSources fixed;
    fixed.roots = { root1.root, root2.root };

    // Only in the second root's library: steam_root is still the first root.
    auto found = locate_game(fixed.sources());
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->game_dir, fs::canonical(extra.root) / "steamapps/common/Graveyard Keeper 2");
    EXPECT_EQ(found->library_path, fs::canonical(extra.root));
    EXPECT_EQ(found->steam_root, fs::canonical(root1.root));
    EXPECT_EQ(found->source, GameSource::CommonFolder);

    // Installed twice: the root's own library is probed first.
    make_game(root1.game());
    found = locate_game(fixed.sources());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->library_path, fs::canonical(root1.root));

    // Nowhere: the number of libraries probed.
    fs::remove_all(root1.game());
    fs::remove_all(extra.game());
    auto none = locate_game(fixed.sources());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "Graveyard Keeper 2 is not installed in any Steam library (checked 3 libraries)");

    fixed.roots = { t / "no-steam" };
    auto no_steam = locate_game(fixed.sources());
    ASSERT_FALSE(no_steam.has_value());
    EXPECT_EQ(no_steam.error().kind(), ErrorKind::SteamNotFound);
}

TEST(locator, locate_game_prefers_a_remembered_folder_that_still_holds_the_game)
{
    SandboxHome sandbox;
    const fs::path t = sandbox.home();
    auto root = make_library(t / "root");
    root.write_manifest(manifest("Graveyard Keeper 2", "4", "5"));
    make_game(root.game());
    auto copy = make_game(t / "Games" / "GK2");
    FixedSources fixed;
    fixed.roots = { root.root };

    // A copy outside Steam wins and Steam is not looked at.
    save_settings(Settings { .game_dir = copy });
    auto found = locate_game(fixed.sources());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->game_dir, copy);
    EXPECT_EQ(found->source, GameSource::Manual);
    EXPECT_EQ(found->steam_root, std::nullopt);
    EXPECT_EQ(fixed.root_calls, 0);

    // A remembered library folder gives its probe, without a steam root.
    save_settings(Settings { .game_dir = root.game() });
    found = locate_game(fixed.sources());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->source, GameSource::AppManifest);
    EXPECT_EQ(found->steam_root, std::nullopt);
    EXPECT_EQ(fixed.root_calls, 0);

    // Vanished: Steam's location, and the settings file is left as it was.
    save_settings(Settings { .game_dir = copy });
    fs::remove_all(copy);
    const auto settings_file = *settings_path();
    const std::string before = read_file(settings_file);
    found = locate_game(fixed.sources());
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->source, GameSource::AppManifest);
    EXPECT_EQ(found->build_id, std::optional<std::string>("5"));
    EXPECT_EQ(found->steam_root, fs::canonical(root.root));
    EXPECT_EQ(fixed.root_calls, 1);
    EXPECT_EQ(read_file(settings_file), before);
}

TEST(locator, commands_through_the_invoke_tool)
{
    SandboxHome sandbox;
    const fs::path home = sandbox.home();
    // The native Steam folder of a sandbox home, found by the real sources.
    auto steam = make_library(home / ".local/share/Steam");
    steam.write_manifest(manifest("Graveyard Keeper 2", "4", "31"));
    auto steam_game = make_game(steam.game());
    auto copy = make_game(home / "Games" / "GK2");
    const fs::path settings_file = home / ".config" / HOLLOWMERE_APP_ID / "settings.json";

    auto located = run_invoke({ "locate_game" });
    ASSERT_EQ(located.exit_code, 0) << located.out << located.err;
    auto location = Json::parse(located.out);
    EXPECT_EQ(location["game_dir"], fs::canonical(steam_game).string());
    EXPECT_EQ(location["steam_root"], fs::canonical(steam.root).string());
    EXPECT_EQ(location["build_id"], "31");
    EXPECT_FALSE(fs::exists(settings_file));

    // Cancelled: null, nothing saved.
    sandbox.env().set("HOLLOWMERE_PICK_FOLDER", "");
    auto cancelled = run_invoke({ "pick_game_folder" });
    EXPECT_EQ(cancelled.exit_code, 0);
    EXPECT_EQ(cancelled.out, "null\n");
    EXPECT_FALSE(fs::exists(settings_file));

    // A folder that is not the game: the error, nothing saved.
    sandbox.env().set("HOLLOWMERE_PICK_FOLDER", (home / "Games").string());
    auto rejected = run_invoke({ "pick_game_folder" });
    EXPECT_EQ(rejected.exit_code, 1);
    EXPECT_EQ(Json::parse(rejected.out)["kind"], "invalid_game_dir");
    EXPECT_EQ(Json::parse(rejected.out)["message"],
        (home / "Games").string() + " is not a Graveyard Keeper 2 folder: GraveyardKeeper2.exe not found");
    EXPECT_FALSE(fs::exists(settings_file));

    // The executable of a copy: its folder is saved and wins from then on.
    sandbox.env().set("HOLLOWMERE_PICK_FOLDER", (copy / "GraveyardKeeper2.exe").string());
    auto picked = run_invoke({ "pick_game_folder" });
    ASSERT_EQ(picked.exit_code, 0) << picked.out << picked.err;
    EXPECT_EQ(Json::parse(picked.out)["game_dir"], copy.string());
    EXPECT_EQ(Json::parse(picked.out)["source"], "manual");
    EXPECT_EQ(read_file(settings_file), "{\n  \"game_dir\": \"" + copy.string() + "\"\n}");
    located = run_invoke({ "locate_game" });
    ASSERT_EQ(located.exit_code, 0);
    EXPECT_EQ(Json::parse(located.out)["game_dir"], copy.string());

    // Picking the library saves the game folder found in it.
    sandbox.env().set("HOLLOWMERE_PICK_FOLDER", steam.root.string());
    picked = run_invoke({ "pick_game_folder" });
    ASSERT_EQ(picked.exit_code, 0) << picked.out;
    EXPECT_EQ(Json::parse(picked.out)["source"], "app_manifest");
    EXPECT_EQ(Json::parse(picked.out)["steam_root"], nullptr);
    EXPECT_EQ(*parse_settings(read_file(settings_file))->game_dir, steam_game);

    // Settings that cannot be written: the pick still answers the location.
    sandbox.env().set("XDG_CONFIG_HOME", (copy / "GraveyardKeeper2.exe").string());
    sandbox.env().set("HOLLOWMERE_PICK_FOLDER", copy.string());
    picked = run_invoke({ "pick_game_folder" });
    ASSERT_EQ(picked.exit_code, 0) << picked.out;
    EXPECT_EQ(Json::parse(picked.out)["game_dir"], copy.string());
}
