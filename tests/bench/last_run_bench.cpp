// What reading BepInEx's log adds to local_state, which the page repeats
// every 15 seconds: the whole command on a game folder without a log against
// the same folder with a 64 MiB log (a long session full of warnings), and
// the log reading alone against reading the whole file, which it avoids.
// Run on demand:  build/<preset>/last_run_bench
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "app/command_registry.hpp"
#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"
#include "diagnostics/last_run.hpp"
#include "game/inspection.hpp"
#include "support/quiet_app.hpp"
#include "support/sandbox.hpp"

using namespace hm;
namespace fs = std::filesystem;
using hm::test::write_file;

namespace {

constexpr std::size_t mib = 1024 * 1024;

// A game folder as a player has it: the loader, the mod, a few other mods.
void make_game(const fs::path& game)
{
    hm::test::make_game_with_loader(game);
    const fs::path plugins = plugins_dir(game);
    write_file(plugins / "Cryptlink" / "Cryptlink.dll", "MZ");
    write_file(plugins / "Cryptlink" / "hollowmere-version.txt", "1.4.2\n");
    write_file(plugins / "HollowmereFixes" / "HollowmereFixes.dll", "MZ");
    for (int i = 0; i < 20; ++i)
        write_file(plugins / ("Mod" + std::to_string(i)) / ("Mod" + std::to_string(i) + ".dll"), "MZ");
}

// The start-up, then warnings and now and then an error, CRLF as on Windows.
void write_long_log(const fs::path& path, std::size_t bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string start = "[Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2 (31/01/2025 18:04:05)\r\n"
                        "[Message:   BepInEx] Chainloader started\r\n"
                        "[Info   :   BepInEx] 22 plugins to load\r\n"
                        "[Info   :   BepInEx] Loading [Cryptlink 1.4.2]\r\n"
                        "[Info   :   BepInEx] Loading [HollowmereFixes 1.0.1]\r\n";
    for (int i = 0; i < 20; ++i)
        start += "[Info   :   BepInEx] Loading [Mod" + std::to_string(i) + " 1.0.0]\r\n";
    start += "[Message:   BepInEx] Chainloader startup complete\r\n";
    out << start;
    std::size_t written = start.size();
    const std::string warning = "[Warning: Unity Log] The referenced script (Unknown) on this Behaviour is missing!\r\n";
    const std::string error = "[Error  : Cryptlink] Lobby heartbeat late by 2.1 s\r\n";
    for (std::size_t line = 0; written < bytes; ++line) {
        const std::string& text = line % 5000 == 4999 ? error : warning;
        out << text;
        written += text.size();
    }
}

void local_state(benchmark::State& state)
{
    hm::test::TempDir game;
    make_game(game.path());
    const std::size_t log_mib = static_cast<std::size_t>(state.range(0));
    if (log_mib > 0)
        write_long_log(bepinex_log_path(game.path()), log_mib * mib);
    test::QuietApp app;
    AppState app_state;
    Context ctx { app, app_state, ServiceConfig { "https://hollowmere.example" } };
    CommandTable table = make_command_table();
    const Json args { { "gameDir", game.path().string() } };
    for (auto _ : state) {
        Args typed("local_state", args);
        auto work = table.find("local_state")->prepare(ctx, typed);
        auto result = (*work)();
        if (!result || (*result)["last_run"].is_null() != (log_mib == 0))
            state.SkipWithError("unexpected local state");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(local_state)
    ->ArgName("log_MiB")
    ->Arg(0)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void read_last_run_64MiB(benchmark::State& state)
{
    hm::test::TempDir game;
    make_game(game.path());
    write_long_log(bepinex_log_path(game.path()), 64 * mib);
    for (auto _ : state) {
        auto run = read_last_run(game.path());
        if (!run || !run->findings.mod_loaded)
            state.SkipWithError("the log was not read");
        benchmark::DoNotOptimize(run);
    }
}
BENCHMARK(read_last_run_64MiB)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

// For scale: the file read whole, as a reader without bounds would.
void read_whole_64MiB_log(benchmark::State& state)
{
    hm::test::TempDir game;
    make_game(game.path());
    const fs::path log = bepinex_log_path(game.path());
    write_long_log(log, 64 * mib);
    for (auto _ : state) {
        std::string content = hm::test::read_file(log);
        benchmark::DoNotOptimize(content);
    }
}
BENCHMARK(read_whole_64MiB_log)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}

BENCHMARK_MAIN();
