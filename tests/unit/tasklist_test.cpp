#include <gtest/gtest.h>

#include <string>

#include "platform/tasklist_output.hpp"

using hm::platform::tasklist_output_names;

// Outputs as tasklist prints them for /FI "IMAGENAME eq GraveyardKeeper2.exe"
// /FO CSV /NH: one CSV row per match, or an information line for none.
TEST(tasklist, recorded_outputs_tell_whether_the_game_runs)
{
    struct Case {
        const char* what;
        std::string output;
        bool running;
    };
    const Case cases[] = {
        { "one match", "\"GraveyardKeeper2.exe\",\"10344\",\"Console\",\"1\",\"1.204.332 K\"\r\n", true },
        { "two matches",
            "\"GraveyardKeeper2.exe\",\"10344\",\"Console\",\"1\",\"1,204,332 K\"\r\n"
            "\"GraveyardKeeper2.exe\",\"10400\",\"Console\",\"1\",\"12,000 K\"\r\n",
            true },
        { "letter case of the image", "\"GRAVEYARDKEEPER2.EXE\",\"4\",\"Services\",\"0\",\"9 K\"\r\n", true },
        { "no match (English)", "INFO: No tasks are running which match the specified criteria.\r\n", false },
        // German Windows writes its line in the console code page (CP850: 0x81 is ü).
        { "no match (German, not UTF-8)",
            "INFORMATION: Es werden keine Tasks mit den angegebenen Kriterien ausgef\x81hrt.\r\n", false },
        { "invalid bytes around a match", "\xff\xfe\"GraveyardKeeper2.exe\",\"1\"\x81\r\n", true },
        { "the first game is another image", "\"GraveyardKeeper.exe\",\"2000\",\"Console\",\"1\",\"900 K\"\r\n", false },
        { "empty output", "", false },
        // Filters that Wine's tasklist ignores: every process is listed.
        { "unfiltered list with the game",
            "\"explorer.exe\",\"32\",\"Console\",\"1\",\"0 K\"\r\n\"GraveyardKeeper2.exe\",\"76\",\"Console\",\"1\",\"0 K\"\r\n",
            true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tasklist_output_names(c.output, "GraveyardKeeper2.exe"), c.running) << c.what;
}

TEST(tasklist, an_empty_name_matches_nothing)
{
    EXPECT_FALSE(tasklist_output_names("anything", ""));
}
