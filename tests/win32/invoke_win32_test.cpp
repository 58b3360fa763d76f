// hollowmere-invoke on Windows, run under Wine in CI.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/json.hpp"
#include "platform/path_text.hpp"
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
