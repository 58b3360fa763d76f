// hollowmere-invoke on Windows, run under Wine in CI.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/json.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/sandbox.hpp"

using namespace hm;
using hm::test::TempDir;
using hm::test::write_file;
namespace fs = std::filesystem;

TEST(win32_invoke, json_arguments_with_non_ascii_folder_names_arrive_intact)
{
    // The arguments travel as UTF-16; read through the ANSI code page these
    // names would turn into question marks and name no folder at all.
    for (std::string name : { "Кладбище", "Café" }) {
        SCOPED_TRACE(name);
        TempDir tmp;
        const std::string game = platform::path_utf8(tmp.path() / platform::path_from_utf8(name));
        write_file(platform::path_from_utf8(game) / "GraveyardKeeper2.exe", "exe");
        fs::create_directories(platform::path_from_utf8(game) / "GraveyardKeeper2_Data");

        auto found = test::run_invoke({ "local_state", Json({ { "gameDir", game } }).dump() });
        EXPECT_EQ(found.exit_code, 0) << found.out << found.err;

        // The message names the folder exactly as it was received.
        const std::string missing = game + "\\" + name;
        auto refused = test::run_invoke({ "local_state", Json({ { "gameDir", missing } }).dump() });
        ASSERT_EQ(refused.exit_code, 1) << refused.out << refused.err;
        Json error = Json::parse(refused.out);
        EXPECT_EQ(error["kind"], "invalid_game_dir");
        EXPECT_EQ(error["message"], missing + " is not a Graveyard Keeper 2 folder: folder does not exist");
    }
}

// bcrypt.dll, which gives SHA-256, is not one of the DLLs Windows always takes
// from System32, so a copy dropped beside the program (in a Downloads folder,
// say) must not be the one loaded. Wine prefers its own bcrypt.dll unless told
// otherwise; told to prefer a native one, it searches as Windows does.
TEST(win32_invoke, a_bcrypt_dll_planted_beside_it_is_not_loaded_when_it_hashes)
{
    TempDir downloads;
    const fs::path built = platform::path_from_utf8(HOLLOWMERE_INVOKE_PATH);
    const fs::path program = downloads.path() / "hollowmere-invoke.exe";
    fs::copy_file(built, program);
    fs::copy_file(built.parent_path() / "planted" / "hollowmere-planted.dll", downloads.path() / "bcrypt.dll");
    const fs::path marker = downloads.path() / "planted-dll-was-loaded";
    test::ScopedEnv env;
    env.set("HOLLOWMERE_TEST_PLANTED_MARKER", platform::path_utf8(marker));
    env.set("WINEDLLOVERRIDES", "mscoree,mshtml=;bcrypt=n,b");
    const fs::path game = downloads.path() / "Graveyard Keeper 2";
    test::make_game_with_loader(game);

    // Changing the game folder takes a lock named by the folder's SHA-256.
    auto outcome = platform::run_captured(platform::path_utf8(program),
        { "uninstall_mod", Json({ { "gameDir", platform::path_utf8(game) } }).dump() });
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->exit_code, 0) << outcome->out << outcome->err;
    EXPECT_FALSE(fs::exists(marker));
}
