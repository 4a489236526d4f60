// Google Benchmark program for the native build: the cost of one sample
// through the loaded plug-in against the baseline that makes the same host and
// pow calls inline, for the three kinds of gamma, and the throughput of many
// render threads evaluating one node at once.
//
//   ostrel_bench [PLUGIN] [Google Benchmark flags]
//
// PLUGIN defaults to the library beside the program. Each benchmark reports
// "ns_per_sample"; the threaded ones also "samples_per_second" over all threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bench/bench_host.h"
#include "node/power.h"

namespace {

// Samples per benchmark iteration: enough that the loop's own cost vanishes.
constexpr long Batch = 256;

struct GammaCase {
    const char *name;
    double gamma;
};
constexpr GammaCase gammaCases[] = {
    {"2.2", 2.2},  // three pow calls
    {"1", 1.0},    // three pow calls with exponent 1
    {"0", 0.0},    // no pow: the color passes through
};
constexpr int GammaCaseCount = sizeof gammaCases / sizeof gammaCases[0];

testhost::PluginLibrary plugin;
bench::BenchNode nodes[GammaCaseCount];

void setCounters(benchmark::State &state, bool threaded) {
    const double samples = static_cast<double>(state.iterations()) * Batch;
    using Counter = benchmark::Counter;
    state.counters["ns_per_sample"] =
        Counter(samples * 1e-9, Counter::kIsRate | Counter::kInvert);
    if (threaded) {
        state.counters["samples_per_second"] = Counter(samples, Counter::kIsRate);
    }
}

void renderSamples(benchmark::State &state, bench::Loop loop, int gammaCase, bool threaded) {
    bench::RenderSlot slot;
    for (auto _ : state) {
        bench::render(loop, nodes[gammaCase], slot, Batch);
        benchmark::DoNotOptimize(slot.output);
    }
    setCounters(state, threaded);
}

// glibc's pow alone, on the benchmark's colors and the exponent of gamma 2.2.
void powCalls(benchmark::State &state) {
    const double exponent = 1.0 / 2.2;
    const double bases[4] = {0.18, 0.42, 0.71, 0.93};
    long c = 0;
    for (auto _ : state) {
        double result = ostrel::power(bases[c++ & 3], exponent);
        benchmark::DoNotOptimize(result);
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::string path = testhost::pathBesideExecutable(OSTREL_PLUGIN_FILE);
    if (argc > 1 && argv[1][0] != '-') {
        path = argv[1];
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    benchmark::Initialize(&argc, argv);
    std::string error;
    if (!testhost::openPlugin(path, &plugin, &error)) {
        std::fprintf(stderr, "ostrel_bench: %s\n", error.c_str());
        return 1;
    }
    for (int g = 0; g < GammaCaseCount; ++g) {
        if (!bench::openNode(plugin, gammaCases[g].gamma, &nodes[g], &error)) {
            std::fprintf(stderr, "ostrel_bench: %s\n", error.c_str());
            return 1;
        }
    }

    for (int g = 0; g < GammaCaseCount; ++g) {
        const std::string gamma = std::string("/gamma:") + gammaCases[g].name;
        benchmark::RegisterBenchmark(("plugin" + gamma).c_str(), renderSamples, bench::Loop::Plugin, g, false);
        benchmark::RegisterBenchmark(("baseline" + gamma).c_str(), renderSamples, bench::Loop::Baseline, g, false);
    }
    // Every thread renders the one node with gamma 2.2, as render threads share a scene.
    for (const int threads : bench::threadCounts()) {
        benchmark::RegisterBenchmark("plugin/gamma:2.2/scaling", renderSamples, bench::Loop::Plugin, 0, true)
            ->Threads(threads)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("pow", powCalls);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (bench::BenchNode &node : nodes) bench::closeNode(&node);
    testhost::closePlugin(&plugin);
    return 0;
}
