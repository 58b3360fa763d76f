// Throughput of the Steam key-value reader on a large generated file, and
// the latency of a full locate_game through Steam discovery on a sandbox
// machine: 2 Steam roots, 10 libraries, 3 mounted volumes, the game in the
// last library searched.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "game/locate_game.hpp"
#include "steam/kv.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using hm::test::write_file;

namespace {

// A libraryfolders-like file with app manifests' kind of content: nested
// blocks, quoted and unquoted tokens, escapes, comments and conditionals.
std::string generated_kv(std::size_t target_bytes)
{
    std::string text = "\xEF\xBB\xBF\"libraryfolders\"\n{\n";
    for (std::size_t n = 0; text.size() < target_bytes; ++n) {
        text += "\t\"" + std::to_string(n) + "\"\n\t{\n";
        text += "\t\t\"path\"\t\t\"D:\\\\SteamLibrary" + std::to_string(n) + "\"\n";
        text += "\t\t\"label\"\t\t\"Spiele \xC3\xBC \\\"quoted\\\"\"\n";
        text += "\t\t// a comment line that the reader skips\n";
        text += "\t\tcontentid 1234567890123456789\n";
        text += "\t\t\"totalsize\"\t\t\"2000381014016\"\n";
        text += "\t\t\"apps\" [$WIN32]\n\t\t{\n";
        for (int app = 0; app < 8; ++app)
            text += "\t\t\t\"" + std::to_string(4358690 + app * 17) + "\"\t\t\"" + std::to_string(1000000 + app * 31337) + "\"\n";
        text += "\t\t}\n\t}\n";
    }
    return text + "}\n";
}

void parse_kv_throughput(benchmark::State& state)
{
    const std::string text = generated_kv(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto parsed = hm::parse_kv(text);
        if (!parsed)
            state.SkipWithError("generated text rejected");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(parse_kv_throughput)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void make_game(const fs::path& folder)
{
    write_file(folder / "GraveyardKeeper2.exe", "MZ");
    fs::create_directories(folder / "GraveyardKeeper2_Data");
}

// Other apps make a library look like a real one to the probe.
void fill_library(const fs::path& library, int seed)
{
    fs::create_directories(library / "steamapps" / "common");
    for (int app = 0; app < 5; ++app) {
        auto id = std::to_string(1000 + seed * 10 + app);
        write_file(library / "steamapps" / ("appmanifest_" + id + ".acf"),
            "\"AppState\" { \"appid\" \"" + id + "\" \"installdir\" \"App" + id + "\" \"StateFlags\" \"4\" }");
        fs::create_directories(library / "steamapps" / "common" / ("App" + id));
    }
}

void locate_game_latency(benchmark::State& state)
{
    hm::test::SandboxHome sandbox; // no settings file: the Steam search runs
    const fs::path t = sandbox.home();
    const fs::path roots[] = { t / "steam-a", t / "steam-b" };
    const fs::path volumes[] = { t / "vol1", t / "vol2", t / "vol3" };

    // 2 roots + 5 listed libraries + one SteamLibrary per volume = 10.
    std::vector<fs::path> listed;
    for (int i = 0; i < 5; ++i)
        listed.push_back(t / ("lib" + std::to_string(i)));
    for (int r = 0; r < 2; ++r) {
        fill_library(roots[r], r);
        std::string file = "\"libraryfolders\"\n{\n";
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (static_cast<int>(i % 2) != r)
                continue;
            file += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + listed[i].string() + "\"\n\t}\n";
        }
        write_file(roots[r] / "steamapps" / "libraryfolders.vdf", file + "}\n");
    }
    for (std::size_t i = 0; i < listed.size(); ++i)
        fill_library(listed[i], static_cast<int>(i) + 2);
    for (int v = 0; v < 3; ++v) {
        fs::create_directories(volumes[v] / "Games");
        fill_library(volumes[v] / "SteamLibrary", v + 10);
    }
    const auto last = volumes[2] / "SteamLibrary";
    write_file(last / "steamapps" / "appmanifest_4358690.acf",
        "\"AppState\" { \"installdir\" \"Graveyard Keeper 2\" \"StateFlags\" \"4\" \"buildid\" \"1\" }");
    make_game(last / "steamapps" / "common" / "Graveyard Keeper 2");

    hm::SteamSources sources {
        .root_candidates = [&] {
            return std::vector<fs::path> { roots[0], t / "missing-1", roots[1], t / "missing-2", roots[0] };
        },
        .volume_roots = [&] { return std::vector<fs::path>(std::begin(volumes), std::end(volumes)); },
    };
    const fs::path expected_library = fs::canonical(last);
    for (auto _ : state) {
        auto found = hm::locate_game(sources);
        if (!found || found->library_path != expected_library)
            state.SkipWithError("the game was not found in the last library");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(locate_game_latency)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

}

BENCHMARK_MAIN();
