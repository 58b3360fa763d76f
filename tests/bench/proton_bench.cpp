// What the Proton check adds to each local_state call (the page repeats it
// every 15 seconds): the loader status of a game outside any Steam library
// (no Proton) against one in a library, with the override in a large
// user.reg, and with no override, where every account's localconfig.vdf
// (2 MiB each, three accounts) is read, and parsed only when it mentions
// WINEDLLOVERRIDES.
//
// And the fix's cost on the 33 MiB user.reg of a long-used prefix: the fix
// itself (reading, the kept original and the new file, each flushed to the
// disk), and the whole fix_proton command run by the command-line tool, its
// time and peak resident memory.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "game/inspection.hpp"
#include "game/proton_prefix.hpp"
#include "json/json.hpp"
#include "platform/process.hpp"
#include "support/recording_app.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using hm::test::write_file;

namespace {

void make_game(const fs::path& folder)
{
    write_file(folder / "GraveyardKeeper2.exe", "MZ");
    fs::create_directories(folder / "GraveyardKeeper2_Data");
    write_file(folder / "winhttp.dll", "MZ");
    write_file(folder / "BepInEx" / "core" / "BepInEx.dll", "MZ");
}

// A long-used prefix's registry: many keys, the overrides section near the end.
std::string user_reg(std::size_t target_bytes, bool with_override)
{
    std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
    for (int n = 0; text.size() < target_bytes; ++n) {
        text += "\n[Software\\\\Classes\\\\CLSID\\\\{" + std::to_string(100000 + n) + "}] 1797203944\n";
        text += "#time=1dd8b585812eeac\n@=\"Some component " + std::to_string(n) + "\"\n";
        text += "\"InprocServer32\"=\"C:\\\\windows\\\\system32\\\\comp" + std::to_string(n) + ".dll\"\n";
    }
    text += "\n[Software\\\\Wine\\\\DllOverrides] 1797203974\n#time=1dd8b586a3bb5f0\n\"d3d9\"=\"native\"\n";
    if (with_override)
        text += "\"winhttp\"=\"native,builtin\"\n";
    return text;
}

std::string localconfig(std::size_t target_bytes, const std::string& game_options)
{
    std::string text = "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
                       "\t\t\t\t\"apps\"\n\t\t\t\t{\n";
    text += "\t\t\t\t\t\"4358690\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"" + game_options + "\"\n\t\t\t\t\t}\n";
    for (int app = 0; text.size() < target_bytes; ++app) {
        text += "\t\t\t\t\t\"" + std::to_string(200000 + app) + "\"\n\t\t\t\t\t{\n";
        text += "\t\t\t\t\t\t\"LastPlayed\"\t\t\"1797203974\"\n\t\t\t\t\t\t\"Playtime\"\t\t\"" + std::to_string(app) + "\"\n";
        text += "\t\t\t\t\t\t\"cloud\"\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"last_sync_state\"\t\t\"synchronized\"\n"
                "\t\t\t\t\t\t}\n\t\t\t\t\t}\n";
    }
    return text + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

enum class Setup { OutsideLibrary, OverrideInPrefix, NoOverride, OverrideInLaunchOptions };

void loader_status(benchmark::State& state)
{
    const auto setup = static_cast<Setup>(state.range(0));
    hm::test::SandboxHome home;
    const fs::path steam = home.home() / ".local" / "share" / "Steam";
    const fs::path library = home.home() / "SteamLibrary";
    fs::path game = library / "steamapps" / "common" / "Graveyard Keeper 2";
    if (setup == Setup::OutsideLibrary)
        game = home.home() / "Games" / "GK2";
    make_game(game);
    fs::create_directories(steam / "steamapps");
    const fs::path prefix = library / "steamapps" / "compatdata" / "4358690" / "pfx";
    write_file(prefix / "user.reg", user_reg(512 << 10, setup == Setup::OverrideInPrefix));
    for (int account = 0; account < 3; ++account) {
        const bool overriding = setup == Setup::OverrideInLaunchOptions && account == 2;
        write_file(steam / "userdata" / std::to_string(10000 + account) / "config" / "localconfig.vdf",
            localconfig(2 << 20, overriding ? "WINEDLLOVERRIDES=\\\"winhttp=n,b\\\" %command%" : "-skipintro"));
    }

    const bool expected = setup != Setup::NoOverride;
    for (auto _ : state) {
        auto status = hm::bepinex_status(game);
        if (status.ok != expected)
            state.SkipWithError("unexpected loader status");
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(loader_status)
    ->ArgName("setup")
    ->Arg(static_cast<int>(Setup::OutsideLibrary))
    ->Arg(static_cast<int>(Setup::OverrideInPrefix))
    ->Arg(static_cast<int>(Setup::NoOverride))
    ->Arg(static_cast<int>(Setup::OverrideInLaunchOptions))
    ->Unit(benchmark::kMillisecond);

// A game in a Steam library whose prefix holds a long-used, unfixed user.reg.
struct FixWorld {
    hm::test::SandboxHome home;
    fs::path library = home.home() / "SteamLibrary";
    fs::path game = library / "steamapps" / "common" / "Graveyard Keeper 2";
    fs::path prefix = library / "steamapps" / "compatdata" / "4358690" / "pfx";
    std::string unfixed = user_reg(33 << 20, false);

    FixWorld()
    {
        make_game(game);
        fs::create_directories(home.home() / ".local" / "share" / "Steam" / "steamapps");
    }
    void reset() const
    {
        write_file(prefix / "user.reg", unfixed);
        fs::remove(prefix / "user.reg.hollowmere-backup");
    }
};

void fix_proton_33MiB(benchmark::State& state)
{
    FixWorld world;
    hm::test::RecordingApp app;
    for (auto _ : state) {
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
        auto fixed = hm::fix_proton(app, world.game);
        if (!fixed || !fixed->changed)
            state.SkipWithError("the fix did not change the prefix");
    }
}

// The whole command as the page runs it, in a process of its own: wall time
// and peak resident memory as /usr/bin/time reports them.
void fix_proton_command_33MiB_peak_rss(benchmark::State& state)
{
    FixWorld world;
    double seconds = 0;
    long peak_kib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
        auto r = hm::platform::run_captured("/usr/bin/time", { "-f", "%e %M", HOLLOWMERE_INVOKE_PATH, "fix_proton",
                                                                 hm::Json { { "gameDir", world.game.string() } }.dump() });
        if (!r || r->exit_code != 0) {
            state.SkipWithError(("fix_proton failed: " + (r ? r->out + r->err : std::string())).c_str());
            break;
        }
        // time writes its figures as the last line of the error output.
        auto last = r->err.find_last_of('\n', r->err.size() - 2);
        std::istringstream figures(r->err.substr(last == std::string::npos ? 0 : last + 1));
        figures >> seconds >> peak_kib;
    }
    state.counters["wall_s"] = seconds;
    state.counters["peak_rss_KiB"] = static_cast<double>(peak_kib);
}

BENCHMARK(fix_proton_33MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(fix_proton_command_33MiB_peak_rss)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}

BENCHMARK_MAIN();
