// What the download runner costs over running curl by hand, and whether two
// fetches overlap. Runs against the local dev service; compare the medians:
//   build/<dir>/service_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "platform/process.hpp"
#include "service/download_runner.hpp"
#include "service/server_status.hpp"
#include "support/dev_service.hpp"

namespace {

std::unique_ptr<hm::test::DevService> g_service;

void curl_directly(benchmark::State& state)
{
    const std::string address = g_service->url("/api/status");
    for (auto _ : state) {
        auto outcome = hm::platform::run_captured("curl", { "-fsSL", "--proto", "=https", "--max-time", "10", address });
        if (!outcome || outcome->exit_code != 0)
            state.SkipWithError("curl failed");
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(curl_directly)->Unit(benchmark::kMillisecond)->UseRealTime();

void fetch_json_status(benchmark::State& state)
{
    const auto service = g_service->service();
    for (auto _ : state) {
        auto status = hm::fetch_server_status(service);
        if (!status)
            state.SkipWithError(status.error().message().c_str());
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(fetch_json_status)->Unit(benchmark::kMillisecond)->UseRealTime();

void two_fetches_in_parallel(benchmark::State& state)
{
    const auto service = g_service->service();
    for (auto _ : state) {
        auto other = std::async(std::launch::async, [&] { return hm::fetch_server_status(service); });
        auto mine = hm::fetch_server_status(service);
        auto theirs = other.get();
        if (!mine || !theirs)
            state.SkipWithError("fetch failed");
    }
}
BENCHMARK(two_fetches_in_parallel)->Unit(benchmark::kMillisecond)->UseRealTime();

// With a reply that takes 300 ms, overlap is plain to see: one fetch against two.
void one_slow_fetch(benchmark::State& state)
{
    const auto service = g_service->service();
    const std::string address = g_service->url("/slow/status");
    for (auto _ : state) {
        auto status = hm::fetch_json<hm::ServerStatus>(service, address, hm::read_server_status);
        if (!status)
            state.SkipWithError(status.error().message().c_str());
    }
}
BENCHMARK(one_slow_fetch)->Unit(benchmark::kMillisecond)->UseRealTime();

void two_slow_fetches_in_parallel(benchmark::State& state)
{
    const auto service = g_service->service();
    const std::string address = g_service->url("/slow/status");
    auto fetch = [&] { return hm::fetch_json<hm::ServerStatus>(service, address, hm::read_server_status); };
    for (auto _ : state) {
        auto other = std::async(std::launch::async, fetch);
        auto mine = fetch();
        auto theirs = other.get();
        if (!mine || !theirs)
            state.SkipWithError("fetch failed");
    }
}
BENCHMARK(two_slow_fetches_in_parallel)->Unit(benchmark::kMillisecond)->UseRealTime();

}

int main(int argc, char** argv)
{
    g_service = std::make_unique<hm::test::DevService>(hm::test::DevService::Options { .demo = true });
    g_service->set_fault("/slow/status", { .body = R"({"online": true})", .delay = 0.3 });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_service.reset();
    return 0;
}
