// The mod installation's speed and memory against the system's own tools.
// Run on demand (never in CI):  build/<dir>/modpack_bench
// The data (a 200 MiB file, 20 and 200 MiB releases, a 2,000-file plug-in
// tree) is generated once into $HOLLOWMERE_BENCH_DATA, default
// ~/.cache/hollowmere-bench, and kept for later runs.
#include <benchmark/benchmark.h>

#include <random>

#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"
#include "lib/command_registry.hpp"
#include "modpack/archive_install.hpp"
#include "modpack/verify_download.hpp"
#include "platform/process.hpp"
#include "support/dev_service.hpp"
#include "support/sandbox.hpp"
#include "support/zip_builder.hpp"

using namespace hm;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t mib = 1024 * 1024;

class QuietApp final : public AppHandle {
public:
    void emit(std::string_view, const Json&) noexcept override {}
    std::optional<fs::path> pick_folder(std::string_view) override { return std::nullopt; }
    void exit_after(std::chrono::milliseconds, int) override {}
};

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

// A release of about total bytes in files entries.
fs::path release(std::size_t total, int files)
{
    fs::path p = data_dir() / ("release-" + std::to_string(total / mib) + "MiB-" + std::to_string(files) + ".zip");
    if (fs::exists(p))
        return p;
    fs::create_directories(p.parent_path());
    std::mt19937_64 rng(2);
    std::vector<hm::test::ZipEntrySpec> entries;
    entries.push_back({ "BepInEx/plugins/Cryptlink/Cryptlink.dll", payload(total / files, rng) });
    for (int i = 1; i < files; ++i)
        entries.push_back({ "BepInEx/plugins/Cryptlink/data/" + std::to_string(i % 40) + "/part-" + std::to_string(i)
                + ".bin",
            payload(total / files, rng) });
    hm::test::write_zip(p, entries);
    return p;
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
    QuietApp app;
    // One iteration per repetition: the folder is made and removed untimed.
    hm::test::TempDir game;
    for (auto _ : state) {
        auto r = install_archive(game.path(), archive, "1.0.0", app);
        if (!r)
            state.SkipWithError(r.error().message().c_str());
    }
}

void unzip_and_sync_200MiB_2000_files(benchmark::State& state)
{
    fs::path archive = release(200 * mib, 2000);
    hm::test::TempDir game;
    for (auto _ : state) {
        // The same durability: every extracted file flushed to the disk.
        auto r = platform::run_captured("sh", { "-c", "unzip -q \"$1\" -d \"$2\" && find \"$2\" -type f -exec sync {} +",
                                                  "sh", archive.string(), game.path().string() });
        if (!r || r->exit_code != 0)
            state.SkipWithError("unzip failed");
    }
}

void local_state_2000_plugin_files(benchmark::State& state)
{
    hm::test::TempDir game;
    hm::test::write_file(game.path() / "GraveyardKeeper2.exe", "exe");
    fs::create_directories(game.path() / "GraveyardKeeper2_Data");
    hm::test::write_file(game.path() / "winhttp.dll", "proxy");
    hm::test::write_file(game.path() / "BepInEx" / "core" / "BepInEx.dll", "loader");
    auto plugins = game.path() / "BepInEx" / "plugins";
    for (int i = 0; i < 2000; ++i)
        hm::test::write_file(plugins / ("Mod" + std::to_string(i % 100)) / ("sub" + std::to_string(i % 3))
                / ("Plugin" + std::to_string(i) + (i % 4 ? ".dll" : ".txt")),
            "x");
    QuietApp app;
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
    hm::test::write_file(game / "GraveyardKeeper2.exe", "exe");
    fs::create_directories(game / "GraveyardKeeper2_Data");
    hm::test::write_file(game / "winhttp.dll", "proxy");
    hm::test::write_file(game / "BepInEx" / "core" / "BepInEx.dll", "loader");
    long peak_kib = 0;
    for (auto _ : state) {
        auto r = platform::run_captured("/usr/bin/time", { "-f", "%M", HOLLOWMERE_INVOKE_PATH, "install_mod",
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
BENCHMARK(unzip_and_sync_200MiB_2000_files)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(local_state_2000_plugin_files)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(install_mod_peak_rss)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
