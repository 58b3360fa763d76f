// What checking a release's signature costs next to the SHA-256 check that
// every download gets, on a 200 MiB archive (the largest the manifest
// allows), both read from a file as the installer reads them:
//   build/<dir>/signature_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The legacy form holds the whole file in memory; its figure includes that.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <random>

#include "platform/process.hpp"
#include "service/release_signature.hpp"
#include "service/verify_download.hpp"
#include "support/sandbox.hpp"

namespace {

constexpr std::uint64_t archive_size = 200ull * 1024 * 1024;

struct Fixture {
    hm::test::TempDir dir;
    std::filesystem::path archive = dir.path() / "hollowmere-mod-1.5.0.zip";
    std::string sha256;
    hm::ReleaseSignature prehashed, legacy;

    Fixture()
    {
        std::ofstream out(archive, std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block(1 << 16);
        for (std::uint64_t written = 0; written < archive_size; written += block.size() * 8) {
            for (auto& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
        out.close();
        auto sum = hm::platform::run_captured("sha256sum", { archive.string() });
        sha256 = sum->out.substr(0, 64);
        const auto pub = dir.path() / "k.pub", key = dir.path() / "k.key";
        hm::platform::run_captured("minisign", { "-G", "-W", "-p", pub.string(), "-s", key.string() });
        const std::string pub_text = hm::test::read_file(pub);
        const auto public_key = *hm::read_minisign_public_key(pub_text.substr(pub_text.find('\n') + 1, 56));
        prehashed = signed_as(key, public_key, false);
        legacy = signed_as(key, public_key, true);
    }

    hm::ReleaseSignature signed_as(const std::filesystem::path& key, const hm::MinisignPublicKey& public_key,
        bool legacy_form)
    {
        const auto target = dir.path() / "s.minisig";
        std::vector<std::string> args = { "-S", "-s", key.string(), "-m", archive.string(), "-x", target.string() };
        if (legacy_form)
            args.insert(args.begin() + 1, "-l");
        hm::platform::run_captured("minisign", args);
        return hm::ReleaseSignature { "hollowmere-mod-1.5.0.zip",
            *hm::read_minisign_signature(hm::test::read_file(target)), public_key };
    }
};

std::unique_ptr<Fixture> g_fixture;

void sha256_check(benchmark::State& state)
{
    for (auto _ : state) {
        auto checked = hm::verify_download(g_fixture->archive, archive_size, g_fixture->sha256);
        if (!checked)
            state.SkipWithError(checked.error().message().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive_size));
}
BENCHMARK(sha256_check)->Unit(benchmark::kMillisecond)->UseRealTime();

void signature_check(benchmark::State& state, const hm::ReleaseSignature* signature)
{
    for (auto _ : state) {
        auto checked = hm::verify_release_file(*signature, g_fixture->archive);
        if (!checked)
            state.SkipWithError(checked.error().message().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive_size));
}

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    g_fixture = std::make_unique<Fixture>();
    benchmark::RegisterBenchmark("signature_check_prehashed", signature_check, &g_fixture->prehashed)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("signature_check_legacy", signature_check, &g_fixture->legacy)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    g_fixture.reset();
    benchmark::Shutdown();
    return 0;
}
