// The mod installation's speed and memory against the system's own tools.
// Run on demand (never in CI):  build/<dir>/modpack_bench
// The data (a 200 MiB file, 20 and 200 MiB releases) is generated once into
// $HOLLOWMERE_BENCH_DATA, default ~/.cache/hollowmere-bench, and kept for
// later runs. The tools compared against come from scripts/setup.sh: find,
// bsdtar (libarchive) and unzip. hollowmere-invoke is taken from beside this
// executable, so a copy of both kept from an older build measures that build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>

#include "app/command_registry.hpp"
#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"
#include "modpack/archive_install.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "service/verify_download.hpp"
#include "support/dev_service.hpp"
#include "support/quiet_app.hpp"
#include "support/sandbox.hpp"
#include "support/zip_builder.hpp"

using namespace hm;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t mib = 1024 * 1024;

fs::path data_dir()
{
    if (const char* set = std::getenv("HOLLOWMERE_BENCH_DATA"))
        return set;
    return fs::path(std::getenv("HOME")) / ".cache" / "hollowmere-bench";
}

// Bytes that compress about as well as plug-in DLLs: random runs mixed with
// repeated text.
std::string payload(std::size_t size, std::mt19937_64& rng)
{
    std::string out;
    out.reserve(size);
    static const std::string text = "System.Void Cryptlink.Net.Session::Send(System.Byte[]) ";
    while (out.size() < size) {
        if (rng() % 2) {
            for (int i = 0; i < 64 && out.size() < size; ++i)
                out += static_cast<char>(rng());
        } else {
            out += text.substr(0, std::min(text.size(), size - out.size()));
        }
    }
    return out;
}

const fs::path& big_file()
{
    static const fs::path path = [] {
        fs::path p = data_dir() / "random-200MiB.bin";
        if (!fs::exists(p) || fs::file_size(p) != 200 * mib) {
            fs::create_directories(p.parent_path());
            std::mt19937_64 rng(1);
            std::string content = payload(200 * mib, rng);
            hm::test::write_file(p, content);
        }
        return p;
    }();
    return path;
}

// A release of about total bytes in files entries, made like a real one:
// four large DLLs hold four fifths of it, the rest is many small files of
// varied sizes (assets, translations, configuration) in a few folders.
fs::path release(std::size_t total, int files)
{
    fs::path p = data_dir()
        / ("release-like-" + std::to_string(total / mib) + "MiB-" + std::to_string(files) + ".zip");
    if (fs::exists(p))
        return p;
    fs::create_directories(p.parent_path());
    std::mt19937_64 rng(2);
    const std::size_t large = total / 5;
    const int small_files = files - 4;
    const std::size_t small_average = (total - 4 * large) / static_cast<std::size_t>(small_files);
    std::vector<hm::test::ZipEntrySpec> entries;
    entries.push_back({ "BepInEx/plugins/Cryptlink/Cryptlink.dll", payload(large, rng) });
    entries.push_back({ "BepInEx/plugins/Cryptlink/Cryptlink.Net.dll", payload(large, rng) });
    entries.push_back({ "BepInEx/plugins/Cryptlink/Cryptlink.World.dll", payload(large, rng) });
    entries.push_back({ "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", payload(large, rng) });
    for (int i = 0; i < small_files; ++i) {
        // Sizes from a tenth to nearly twice the average, so the total holds.
        const std::size_t size = small_average / 10 + rng() % (small_average * 18 / 10);
        entries.push_back({ "BepInEx/plugins/Cryptlink/assets/" + std::to_string(i % 40) + "/asset-"
                + std::to_string(i) + (i % 5 ? ".bundle" : ".json"),
            payload(size, rng) });
    }
    hm::test::write_zip(p, entries);
    return p;
}

// hollowmere-invoke of the same build as this executable.
std::string invoke_path()
{
    static const std::string path = (platform::running_executable().value().parent_path() / "hollowmere-invoke").string();
    return path;
}

using Clock = std::chrono::steady_clock;

// Runs the contenders in turns, each turn starting with the next one, so
// the machine's changing load falls on all of them alike. Each run gets a
// fresh folder, made (and the last one removed) outside the timing with
// the disk's cache written back, so one contender's writing does not slow
// the next. Reports each contender's median in milliseconds and the first
// one's median as a multiple of each other's.
struct Contender {
    std::string name;
    std::function<bool(const fs::path& folder)> run;
};

void race(benchmark::State& state, const std::vector<Contender>& contenders, int turns, bool flush_between)
{
    std::vector<std::vector<double>> times(contenders.size());
    for (auto _ : state) {
        for (int turn = 0; turn < turns; ++turn) {
            for (std::size_t k = 0; k < contenders.size(); ++k) {
                const std::size_t c = (static_cast<std::size_t>(turn) + k) % contenders.size();
                hm::test::TempDir folder;
                if (flush_between)
                    (void)platform::run_captured("sync", {});
                const auto start = Clock::now();
                const bool ok = contenders[c].run(folder.path());
                const auto end = Clock::now();
                if (!ok) {
                    state.SkipWithError((contenders[c].name + " failed").c_str());
                    return;
                }
                times[c].push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
        }
    }
    std::vector<double> medians;
    for (auto& t : times) {
        std::ranges::sort(t);
        medians.push_back(t[t.size() / 2]);
    }
    for (std::size_t c = 0; c < contenders.size(); ++c)
        state.counters[contenders[c].name + "_ms"] = medians[c];
    for (std::size_t c = 1; c < contenders.size(); ++c)
        state.counters[contenders[0].name + "/" + contenders[c].name] = medians[0] / medians[c];
}

bool run_ok(const std::string& program, const std::vector<std::string>& args)
{
    auto r = platform::run_captured(program, args);
    return r && r->exit_code == 0;
}

// What the tools compared against do after unpacking, for the durability
// the installation has: every file flushed to the disk.
bool flush_every_file(const fs::path& folder)
{
    return run_ok("find", { folder.string(), "-type", "f", "-exec", "sync", "{}", "+" });
}

// A game folder whose plug-in folder holds 2,000 files in 300 folders.
void make_game_with_plugins(const fs::path& game)
{
    hm::test::make_game_with_loader(game);
    auto plugins = game / "BepInEx" / "plugins";
    for (int i = 0; i < 2000; ++i)
        hm::test::write_file(plugins / ("Mod" + std::to_string(i % 100)) / ("sub" + std::to_string(i % 3))
                / ("Plugin" + std::to_string(i) + (i % 4 ? ".dll" : ".txt")),
            "x");
}

std::string sha256_of(const fs::path& file)
{
    auto out = platform::run_captured("openssl", { "dgst", "-sha256", "-r", file.string() });
    return out->out.substr(0, 64);
}

void verify_download_200MiB(benchmark::State& state)
{
    const fs::path& file = big_file();
    static const std::string digest = sha256_of(file);
    for (auto _ : state) {
        auto r = verify_download(file, 200 * mib, digest);
        if (!r)
            state.SkipWithError(r.error().message().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 200 * mib));
}

void openssl_dgst_200MiB(benchmark::State& state)
{
    const fs::path& file = big_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::run_captured("openssl", { "dgst", "-sha256", file.string() }));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 200 * mib));
}

void install_archive_200MiB_2000_files(benchmark::State& state)
{
    fs::path archive = release(200 * mib, 2000);
    test::QuietApp app;
    // One iteration per repetition: the folder is made and removed untimed.
    hm::test::TempDir game;
    for (auto _ : state) {
        auto r = install_archive(game.path(), archive, "1.0.0", app);
        if (!r)
            state.SkipWithError(r.error().message().c_str());
    }
}

// The installation's unpacking and swap against the tools' unpacking alone,
// each followed by the flush the installation does file by file.
void unpack_against_bsdtar_and_unzip_200MiB_2000_files(benchmark::State& state)
{
    const fs::path archive = release(200 * mib, 2000);
    test::QuietApp app;
    const std::vector<Contender> contenders = {
        { "install_archive",
            [&](const fs::path& game) { return install_archive(game, archive, "1.0.0", app).has_value(); } },
        { "bsdtar",
            [&](const fs::path& out) {
                return run_ok("bsdtar", { "-xf", archive.string(), "-C", out.string() }) && flush_every_file(out);
            } },
        { "unzip",
            [&](const fs::path& out) {
                return run_ok("unzip", { "-q", archive.string(), "-d", out.string() }) && flush_every_file(out);
            } },
    };
    race(state, contenders, static_cast<int>(state.range(0)), true);
}

// The whole command as the page's refresh runs it, as a process of its own,
// against find listing the same tree; process start counts for both.
void local_state_against_find_2000_plugin_files(benchmark::State& state)
{
    hm::test::TempDir game;
    make_game_with_plugins(game.path());
    const std::string args = to_wire(Json { { "gameDir", game.path().string() } });
    const std::vector<Contender> contenders = {
        { "local_state", [&](const fs::path&) { return run_ok(invoke_path(), { "local_state", args }); } },
        { "find", [&](const fs::path&) { return run_ok("find", { game.path().string(), "-type", "f" }); } },
    };
    race(state, contenders, static_cast<int>(state.range(0)), false);
}

void local_state_2000_plugin_files(benchmark::State& state)
{
    hm::test::TempDir game;
    make_game_with_plugins(game.path());
    test::QuietApp app;
    AppState app_state;
    Context ctx { app, app_state, ServiceConfig { "https://hollowmere.example" } };
    CommandTable table = make_command_table();
    Json args { { "gameDir", game.path().string() } };
    for (auto _ : state) {
        Args typed("local_state", args);
        auto work = table.find("local_state")->prepare(ctx, typed);
        auto result = (*work)();
        if (!result)
            state.SkipWithError(result.error().message().c_str());
        benchmark::DoNotOptimize(result);
    }
}

// Peak resident memory of the whole install_mod command, run by the
// command-line tool against the local service.
void install_mod_peak_rss(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * mib;
    fs::path archive = release(size, 200);
    hm::test::SandboxHome home;
    hm::test::DevService service;
    service.publish_mod_zip("Cryptlink co-op", "1.0.0", archive);
    fs::path game = home.home() / "Graveyard Keeper 2";
    hm::test::make_game_with_loader(game);
    long peak_kib = 0;
    for (auto _ : state) {
        auto r = platform::run_captured("/usr/bin/time", { "-f", "%M", invoke_path(), "install_mod",
                                                             to_wire(Json { { "gameDir", game.string() } }),
                                                             "--service-base", service.base() });
        if (!r || r->exit_code != 0) {
            state.SkipWithError(("install_mod failed: " + (r ? r->out + r->err : std::string())).c_str());
            break;
        }
        // time writes its figure as the last line of the error output.
        auto last = r->err.find_last_of('\n', r->err.size() - 2);
        peak_kib = std::stol(r->err.substr(last == std::string::npos ? 0 : last + 1));
    }
    state.counters["peak_rss_KiB"] = static_cast<double>(peak_kib);
}

}

BENCHMARK(verify_download_200MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(openssl_dgst_200MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(install_archive_200MiB_2000_files)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(unpack_against_bsdtar_and_unzip_200MiB_2000_files)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(local_state_against_find_2000_plugin_files)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(local_state_2000_plugin_files)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(install_mod_peak_rss)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
