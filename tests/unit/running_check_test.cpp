#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/inspection.hpp"
#include "platform/process.hpp"

using namespace hm;

// This test starts a pretend game, which every other test on the machine
// would see; CMake runs this executable alone.
TEST(running_check, sees_a_real_process_started_with_the_game_name)
{
    EXPECT_FALSE(is_game_running());
    // sh shows its $0 among its arguments; the sleep keeps it alive.
    auto child = std::thread([] {
        (void)platform::run_captured("sh", { "-c", "sleep 3; :", "Z:\\Games\\GRAVEYARDKEEPER2.EXE" });
    });
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = is_game_running();
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child.join();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(is_game_running());
}
