// The mod installation's speed and memory against the system's own tools.
// Run on demand (never in CI):  build/<dir>/modpack_bench
// The data (a 200 MiB file, 5, 20 and 200 MiB releases) is generated once
// into $HOLLOWMERE_BENCH_DATA, default ~/.cache/hollowmere-bench, and kept
// for later runs. The tools compared against come from scripts/setup.sh:
// curl, openssl, find, bsdtar (libarchive) and unzip. hollowmere-invoke is
// taken from beside this executable, so a copy of both kept from an older
// build measures that build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "app/command_registry.hpp"
#include "commands/app_handle.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/command_table.hpp"
#include "modpack/archive_install.hpp"
#include "modpack/zip_reader.hpp"
#include "platform/child_process.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/posix/file_system_sync.hpp"
#include "platform/process.hpp"
#include "service/verify_download.hpp"
#include "support/command_call.hpp"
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

// The machine's load average over the last minute, to go with every figure.
double load_average()
{
    std::ifstream file("/proc/loadavg");
    double one_minute = -1;
    file >> one_minute;
    return one_minute;
}

// Runs the contenders in turns, each turn starting with the next one, so
// the machine's changing load falls on all of them alike. Each run gets a
// fresh folder, made (and the last one removed) outside the timing with
// the disk's cache written back, so one contender's writing does not slow
// the next; `prepare` fills the folder, also untimed. Reports each
// contender's median, minimum and maximum in milliseconds, the first one's
// median as a multiple of each other's, and the load average at the start
// and the end.
struct Contender {
    std::string name;
    std::function<bool(const fs::path& folder)> run;
    std::function<void(const fs::path& folder)> prepare = {};
};

void race(benchmark::State& state, const std::string& label, const std::vector<Contender>& contenders, int turns,
    bool flush_between)
{
    std::vector<std::vector<double>> times(contenders.size());
    const double load_at_start = load_average();
    for (auto _ : state) {
        for (int turn = 0; turn < turns; ++turn) {
            for (std::size_t k = 0; k < contenders.size(); ++k) {
                const std::size_t c = (static_cast<std::size_t>(turn) + k) % contenders.size();
                hm::test::TempDir folder;
                if (contenders[c].prepare)
                    contenders[c].prepare(folder.path());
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
    for (std::size_t c = 0; c < contenders.size(); ++c) {
        auto& t = times[c];
        std::ranges::sort(t);
        medians.push_back(t[t.size() / 2]);
        state.counters[contenders[c].name + "_ms"] = medians[c];
        state.counters[contenders[c].name + "_min"] = t.front();
        state.counters[contenders[c].name + "_max"] = t.back();
        std::fprintf(stderr, "%s: %s %.0f ms (%.0f-%.0f), %zu runs\n", label.c_str(),
            contenders[c].name.c_str(), medians[c], t.front(), t.back(), t.size());
    }
    for (std::size_t c = 1; c < contenders.size(); ++c)
        state.counters[contenders[0].name + "/" + contenders[c].name] = medians[0] / medians[c];
    state.counters["load_start"] = load_at_start;
    state.counters["load_end"] = load_average();
    std::fprintf(stderr, "%s: load average %.2f at the start, %.2f at the end\n", label.c_str(),
        load_at_start, load_average());
}

// Another process that writes heavily to the same file system: large
// writes, each 64 MiB flushed to the disk, over eight files in turn, for as
// long as this object lives. It is this executable again (see main).
constexpr std::string_view heavy_writer_flag = "--heavy-writer";
constexpr std::size_t heavy_writer_block = 1 * mib;
constexpr std::size_t heavy_writer_file = 64 * mib;

class HeavyWriter {
public:
    explicit HeavyWriter(const fs::path& folder)
    {
        auto child = platform::ChildProcess::start(platform::running_executable().value().string(),
            { std::string(heavy_writer_flag), folder.string() });
        if (!child)
            throw std::runtime_error("heavy writer: " + child.error().text());
        m_child = std::move(*child);
        if (m_child.read_line(std::chrono::seconds(30)) != "writing")
            throw std::runtime_error("heavy writer: no ready line");
        // Let the disk's queue fill before the first run.
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    ~HeavyWriter() { m_child.stop(); }
    HeavyWriter(const HeavyWriter&) = delete;
    HeavyWriter& operator=(const HeavyWriter&) = delete;

private:
    platform::ChildProcess m_child;
};

// The writer's own loop; ends when its standard input closes (the
// benchmark ended or died) or it is told to stop.
int run_heavy_writer(const fs::path& folder)
{
    std::thread([] {
        while (std::fgetc(stdin) != EOF) {
        }
        std::_Exit(0);
    }).detach();
    std::mt19937_64 rng(3);
    std::vector<std::byte> block(heavy_writer_block);
    for (auto& b : block)
        b = static_cast<std::byte>(rng());
    std::printf("writing\n");
    std::fflush(stdout);
    for (std::uint64_t round = 0;; ++round) {
        const fs::path path = folder / ("heavy-writer-" + std::to_string(round % 8) + ".bin");
        auto file = platform::OutputFile::create(path);
        if (!file)
            return 1;
        for (std::size_t written = 0; written < heavy_writer_file; written += block.size()) {
            // A different block each time, so nothing below can fold them.
            block[written / block.size() % block.size()] ^= std::byte { 1 };
            if (!file->write_all(block))
                return 1;
        }
        if (!file->flush_to_disk())
            return 1;
    }
}

bool run_ok(const std::string& program, const std::vector<std::string>& args)
{
    auto r = platform::run_captured(program, args);
    if (r && r->exit_code == 0)
        return true;
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), r ? (r->out + r->err).c_str() : r.error().text().c_str());
    return false;
}

// What a careful user runs after unpacking, for the durability the
// installation has: one flush of the file system the files went to.
bool sync_file_system(const fs::path& folder) { return run_ok("sync", { "-f", folder.string() }); }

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
// each followed by the flush that puts the files on the disk.
void unpack_against_bsdtar_and_unzip_200MiB_2000_files(benchmark::State& state)
{
    const fs::path archive = release(200 * mib, 2000);
    test::QuietApp app;
    const std::vector<Contender> contenders = {
        { "install_archive",
            [&](const fs::path& game) { return install_archive(game, archive, "1.0.0", app).has_value(); } },
        { "bsdtar",
            [&](const fs::path& out) {
                return run_ok("bsdtar", { "-xf", archive.string(), "-C", out.string() }) && sync_file_system(out);
            } },
        { "unzip",
            [&](const fs::path& out) {
                return run_ok("unzip", { "-q", archive.string(), "-d", out.string() }) && sync_file_system(out);
            } },
    };
    race(state, "unpack 200 MiB", contenders, static_cast<int>(state.range(0)), true);
}

// Ways to have every unpacked file on the disk before anything relies on
// them, each wrapped around the same unpacking (the installation's reading
// and writing, without its checks and swap):
//   none: no flush at all, the floor the others are measured from;
//   each: fsync right after each file;
//   grouped: start each file's write-back at once, fsync in groups of 64;
//   syncfs: one flush of the whole file system at the end;
//   started_syncfs: start each file's write-back at once, then one syncfs;
//   thread: a second thread fsyncs each file while unpacking goes on.
enum class FlushMethod { none, each, grouped, syncfs, started_syncfs, thread };

// Flushes files handed to it on a thread of its own, in order.
class FlushThread {
public:
    FlushThread() : m_thread([this] { work(); }) {}
    ~FlushThread() { finish(); }

    void add(platform::OutputFile file)
    {
        std::lock_guard lock(m_mutex);
        m_files.push_back(std::move(file));
        m_changed.notify_one();
    }

    bool finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
            m_changed.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
        return m_ok;
    }

private:
    void work()
    {
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_closing || !m_files.empty(); });
            if (m_files.empty())
                return;
            platform::OutputFile file = std::move(m_files.front());
            m_files.pop_front();
            lock.unlock();
            if (!file.flush_to_disk())
                m_ok = false;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<platform::OutputFile> m_files;
    bool m_closing = false;
    bool m_ok = true;
    std::thread m_thread;
};

bool unpack_flushing(const fs::path& archive, const fs::path& out, FlushMethod method)
{
    auto zip = ZipArchive::open(archive);
    if (!zip)
        return false;
    std::optional<platform::FileSystemSync> file_system;
    if (method == FlushMethod::syncfs || method == FlushMethod::started_syncfs) {
        auto opened = platform::FileSystemSync::open(out);
        if (!opened)
            return false;
        file_system.emplace(std::move(*opened));
    }
    std::optional<FlushThread> flusher;
    if (method == FlushMethod::thread)
        flusher.emplace();
    std::deque<platform::OutputFile> group;
    auto flush_group = [&] {
        bool ok = true;
        for (auto& file : group)
            ok = file.flush_to_disk().has_value() && ok;
        group.clear();
        return ok;
    };

    std::vector<std::byte> buffer(256 * 1024);
    fs::path last_folder;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        auto header = zip->entry(i);
        if (!header)
            return false;
        if (header->name.ends_with('/'))
            continue;
        const fs::path target = out / header->name;
        if (target.parent_path() != last_folder) {
            fs::create_directories(target.parent_path());
            last_folder = target.parent_path();
        }
        auto entry = zip->open_entry(i);
        auto file = platform::OutputFile::create(target);
        if (!entry || !file)
            return false;
        std::size_t filled = 0;
        for (bool at_end = false; !at_end;) {
            auto got = entry->read(std::span(buffer).subspan(filled, std::min<std::size_t>(8192, buffer.size() - filled)));
            if (!got)
                return false;
            filled += *got;
            at_end = *got == 0;
            if (filled == buffer.size() || (at_end && filled > 0)) {
                if (!file->write_all(std::span(buffer).first(filled)))
                    return false;
                filled = 0;
            }
        }
        switch (method) {
        case FlushMethod::none:
        case FlushMethod::syncfs:
            break;
        case FlushMethod::each:
            if (!file->flush_to_disk())
                return false;
            break;
        case FlushMethod::grouped:
            file->start_writing_to_disk();
            group.push_back(std::move(*file));
            if (group.size() >= 64 && !flush_group())
                return false;
            break;
        case FlushMethod::started_syncfs:
            file->start_writing_to_disk();
            break;
        case FlushMethod::thread:
            flusher->add(std::move(*file));
            break;
        }
    }
    if (!flush_group())
        return false;
    if (flusher && !flusher->finish())
        return false;
    return !file_system || file_system->flush().has_value();
}

// The flush methods side by side on the 200 MiB release, quiet or beside a
// heavy writer (first argument), for the given number of turns.
void unpack_flush_methods_200MiB_2000_files(benchmark::State& state)
{
    const fs::path archive = release(200 * mib, 2000);
    hm::test::TempDir writer_folder;
    std::optional<HeavyWriter> writer;
    if (state.range(0))
        writer.emplace(writer_folder.path());
    auto method = [&](std::string name, FlushMethod m) {
        return Contender { std::move(name), [&archive, m](const fs::path& out) { return unpack_flushing(archive, out, m); } };
    };
    const std::vector<Contender> contenders = {
        method("grouped", FlushMethod::grouped),
        method("none", FlushMethod::none),
        method("each", FlushMethod::each),
        method("syncfs", FlushMethod::syncfs),
        method("started_syncfs", FlushMethod::started_syncfs),
        method("thread", FlushMethod::thread),
    };
    race(state, std::string("flush methods, ") + (state.range(0) ? "heavy writer" : "quiet"), contenders,
        static_cast<int>(state.range(1)), true);
}

// The whole installation, from reading the release record to the last item
// in place, against what a careful user would type for the same release
// from the same service: download, check the digest, unpack, flush.
// Arguments: the release's size in MiB and its number of files, whether
// another process writes heavily meanwhile, and the number of turns.
//   install_mod: the command through the core as the page calls it, the
//     page having read the record moments before (it does when the button
//     is pressed, and every five minutes);
//   invoke: hollowmere-invoke install_mod, a process of its own that holds
//     no record yet;
//   pipeline: curl, openssl dgst, bsdtar and sync -f in one shell.
void install_against_pipeline(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * mib;
    const fs::path archive = release(size, static_cast<int>(state.range(1)));
    hm::test::SandboxHome home;
    hm::test::DevService service;
    const Json record = service.publish_mod_zip("Cryptlink co-op", "1.0.0", archive);
    const std::string file_address = service.url(record["file"].get<std::string>());

    test::QuietApp app;
    AppState app_state;
    Context ctx { app, app_state, service.service() };
    CommandTable table = make_command_table();
    BlockingPool pool;
    auto game_of = [](const fs::path& folder) { return folder / "Graveyard Keeper 2"; };
    auto game_args = [&](const fs::path& folder) { return Json { { "gameDir", game_of(folder).string() } }; };
    auto prepare_game = [&](const fs::path& folder) { hm::test::make_game_with_loader(game_of(folder)); };

    std::optional<HeavyWriter> writer;
    if (state.range(2))
        writer.emplace(home.home());
    const std::vector<Contender> contenders = {
        { "install_mod",
            [&](const fs::path& folder) {
                return test::call_and_wait(table, ctx, pool, "install_mod", game_args(folder)).status
                    == Reply::Status::Ok;
            },
            [&](const fs::path& folder) {
                prepare_game(folder);
                (void)test::call_and_wait(table, ctx, pool, "latest_mod", Json::object());
            } },
        { "invoke",
            [&](const fs::path& folder) {
                return run_ok(invoke_path(),
                    { "install_mod", to_wire(game_args(folder)), "--service-base", service.base() });
            },
            prepare_game },
        { "pipeline",
            [&](const fs::path& folder) {
                return run_ok("sh", { "-c",
                    "curl -fsS -o \"$1/f.zip\" \"$2\" && openssl dgst -sha256 \"$1/f.zip\" "
                    "&& bsdtar -xf \"$1/f.zip\" -C \"$3\" && sync -f \"$3\"",
                    "sh", folder.string(), file_address, game_of(folder).string() });
            },
            prepare_game },
    };
    const std::string label = "install " + std::to_string(state.range(0)) + " MiB, "
        + std::to_string(state.range(1)) + " files" + (state.range(2) ? ", heavy writer" : ", quiet");
    race(state, label, contenders, static_cast<int>(state.range(3)), true);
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
    race(state, "local_state", contenders, static_cast<int>(state.range(0)), false);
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
BENCHMARK(unpack_flush_methods_200MiB_2000_files)
    ->ArgNames({ "writer", "turns" })
    ->Args({ 0, 5 })
    ->Args({ 1, 5 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(install_against_pipeline)
    ->ArgNames({ "MiB", "files", "writer", "turns" })
    ->Args({ 200, 2000, 0, 7 })
    ->Args({ 5, 40, 0, 15 })
    ->Args({ 200, 2000, 1, 7 })
    ->Args({ 5, 40, 1, 15 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(local_state_against_find_2000_plugin_files)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(local_state_2000_plugin_files)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(install_mod_peak_rss)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (argc == 3 && argv[1] == heavy_writer_flag)
        return run_heavy_writer(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
