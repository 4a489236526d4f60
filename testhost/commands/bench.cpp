// ostrel-host bench: what one sample costs through the loaded plug-in, against
// the baseline that makes the same host and pow calls inline, for gammas 2.2,
// 1 and 0; and how the throughput of one node grows with render threads,
// against the baseline's on as many threads. It runs on every target, the
// Windows ones under Wine, with the lean render host.
//
// With --only the command renders a fixed number of samples through one loop
// and measures nothing: an instruction counter such as callgrind then sees
// only that work, and two runs of different lengths give the count per sample.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <CLI.hpp>

#include "node/power.h"
#include "testhost/commands/commands.h"
#include "testhost/commands/number_options.h"
#include "testhost/commands/plugin_parts.h"
#include "testhost/commands/report.h"
#include "testhost/commands/run_options.h"
#include "testhost/files/input_file.h"
#include "testhost/measure/bench_loops.h"

namespace testhost {
namespace {

constexpr double benchGammas[] = {2.2, 1.0, 0.0};
constexpr double ScalingGamma = 2.2;

constexpr long MaxSamples = 1000000000;
constexpr int MaxRepetitions = 1000;

struct BenchOptions {
    std::string path;
    bool json = false;
    long samples = 100000;  // per timed run
    int repetitions = 21;   // timed runs per loop, on one thread and on each thread count
    std::string only;       // "plugin" or "baseline": untimed fixed work
    double gamma = 2.2;     // for --only
    RunSettings run;
};

// Plug-in and baseline runs come in pairs, the plug-in's first in one pair
// and the baseline's in the next, so that a slow phase of the machine falls
// on both alike. The best run of each loop gives its cost (work of others on
// the machine only ever makes a run slower), and each pair's quotient is
// reported, for the report to judge the goals from their spread.
struct SampleCost {
    double pluginNs;
    double baselineNs;
};

SampleCost reportPerSample(Report &rows, const bench::BenchNode &node, double gamma,
                           const BenchOptions &options) {
    bench::RenderSlot slot;
    bench::render(bench::Loop::Plugin, node, slot, options.samples);
    bench::render(bench::Loop::Baseline, node, slot, options.samples);
    std::vector<double> plugin, baseline;
    Report ratioRuns = Report::array();
    for (int r = 0; r < options.repetitions; ++r) {
        const auto run = [&](bench::Loop loop, std::vector<double> &runs) {
            runs.push_back(bench::nanosecondsPerSample(loop, node, slot, options.samples));
        };
        if (r % 2 == 0) {
            run(bench::Loop::Plugin, plugin);
            run(bench::Loop::Baseline, baseline);
        } else {
            run(bench::Loop::Baseline, baseline);
            run(bench::Loop::Plugin, plugin);
        }
        append(ratioRuns, plugin.back() / baseline.back());
    }
    const double pluginNs = *std::min_element(plugin.begin(), plugin.end());
    const double baselineNs = *std::min_element(baseline.begin(), baseline.end());
    Report row = Report::object();
    add(row, "gamma", gamma);
    add(row, "pluginNs", pluginNs);
    add(row, "baselineNs", baselineNs);
    add(row, "ratio", pluginNs / baselineNs);
    add(row, "ratioRuns", std::move(ratioRuns));
    append(rows, std::move(row));
    return {pluginNs, baselineNs};
}

// Both loops on 1, 2, 4, ... threads, each thread about a twentieth of a
// second long, in pairs of runs: a plug-in run and a baseline run next to each
// other, the one first in one pair and the other in the next, so that both
// meet the same phase of the machine. Efficiency compares with one thread's
// throughput as the single-thread runs measured it (`single`, the best of many
// short runs). The baseline's threads share nothing but the machine, so its
// efficiency is what the machine allows at that thread count (hyper-threads,
// other work, the clock); the plug-in's over the baseline's within one pair is
// what the plug-in itself keeps of it. Each pair's quotient is reported, for
// the report to take their median: a moment of other work on the machine moves
// one pair, a slower plug-in moves every pair. The best run of each loop gives
// its efficiency.
bool reportScaling(Report &rows, const bench::BenchNode &node, SampleCost single,
                   const BenchOptions &options, std::string *failure) {
    const long perThread = static_cast<long>(0.05e9 / single.pluginNs) + 1;
    for (const int threads : bench::threadCounts()) {
        const double samples = threads * static_cast<double>(perThread);
        const auto efficiency = [&](double seconds, double singleNs) {
            return samples / seconds / (threads * 1e9 / singleNs);
        };
        double pluginSeconds = 0, baselineSeconds = 0;
        Report overBaselineRuns = Report::array();
        for (int r = 0; r < options.repetitions; ++r) {
            double plugin = 0, baseline = 0;
            if (r % 2 == 0) {
                plugin = bench::secondsOnThreads(bench::Loop::Plugin, node, threads, perThread, failure);
                baseline = bench::secondsOnThreads(bench::Loop::Baseline, node, threads, perThread,
                                                   failure);
            } else {
                baseline = bench::secondsOnThreads(bench::Loop::Baseline, node, threads, perThread,
                                                   failure);
                plugin = bench::secondsOnThreads(bench::Loop::Plugin, node, threads, perThread, failure);
            }
            if (plugin < 0 || baseline < 0) return false;
            pluginSeconds = r == 0 ? plugin : std::min(pluginSeconds, plugin);
            baselineSeconds = r == 0 ? baseline : std::min(baselineSeconds, baseline);
            append(overBaselineRuns,
                   efficiency(plugin, single.pluginNs) / efficiency(baseline, single.baselineNs));
        }
        Report row = Report::object();
        add(row, "threads", threads);
        add(row, "pluginSamplesPerSecond", samples / pluginSeconds);
        add(row, "pluginEfficiency", efficiency(pluginSeconds, single.pluginNs));
        add(row, "baselineSamplesPerSecond", samples / baselineSeconds);
        add(row, "baselineEfficiency", efficiency(baselineSeconds, single.baselineNs));
        add(row, "overBaselineRuns", std::move(overBaselineRuns));
        append(rows, std::move(row));
    }
    return true;
}

// --- The plug-in's side ---------------------------------------------------------

// The whole measurement, where the plug-in is loaded: the figures are the
// plug-in's process's own, the same in a process of its own as in
// ostrel-host's. The report goes back as the part "report", a failure as
// "error".
void benchPlugin(JobContext &context) {
    const Report &request = context.request();
    BenchOptions options;
    options.path = request.value("plugin", "");
    options.samples = request.value("samples", 100000L);
    options.repetitions = request.value("repetitions", 21);
    options.only = request.value("only", "");
    options.gamma = request.value("gamma", 2.2);
    PluginLibrary plugin;
    std::string error;
    if (!context.openPlugin(&plugin, &error)) {
        context.send("error", error);
        return;
    }

    bool failed = false;
    if (!options.only.empty()) {
        bench::BenchNode node;
        if (bench::openNode(plugin, options.gamma, &node, &error)) {
            context.checkpoint("load and activation");
            bench::RenderSlot slot;
            const bench::Loop loop = options.only == "plugin" ? bench::Loop::Plugin
                                                              : bench::Loop::Baseline;
            bench::render(loop, node, slot, options.samples);
            bench::closeNode(&node);
            context.checkpoint("evaluation");
        } else {
            failed = true;
        }
    } else {
        Report report = Report::object();
        add(report, "file", options.path);
        add(report, "pointerBits", static_cast<long long>(8 * sizeof(void *)));
        add(report, "hardwareThreads", static_cast<long long>(std::thread::hardware_concurrency()));
        add(report, "pow", ostrel::PowerName);
        add(report, "samplesPerRun", options.samples);
        add(report, "repetitions", options.repetitions);
        Report perSample = Report::array();
        SampleCost scalingCost{0, 0};
        bool checked = false;
        for (const double gamma : benchGammas) {
            bench::BenchNode node;
            if (!bench::openNode(plugin, gamma, &node, &error)) {
                failed = true;
                break;
            }
            if (!checked) context.checkpoint("load and activation");
            checked = true;
            const SampleCost cost = reportPerSample(perSample, node, gamma, options);
            if (gamma == ScalingGamma) scalingCost = cost;
            bench::closeNode(&node);
        }
        add(report, "perSample", std::move(perSample));
        bench::BenchNode node;
        if (!failed && bench::openNode(plugin, ScalingGamma, &node, &error)) {
            Report scaling = Report::array();
            if (!reportScaling(scaling, node, scalingCost, options, &error)) failed = true;
            add(report, "scaling", std::move(scaling));
            bench::closeNode(&node);
            context.checkpoint("evaluation");
        } else {
            failed = true;
        }
        if (!failed) context.send("report", std::move(report));
    }
    const std::string unexpected = unexpectedHostCallText();
    if (!failed && !unexpected.empty()) {
        refuseFile(&error, options.path, unexpected);
        failed = true;
    }
    if (failed) context.send("error", error);
    closePlugin(&plugin);
    context.checkpoint("unload", true);
}

// --- ostrel-host's side ----------------------------------------------------------

int runBench(const BenchOptions &options) {
    Report request = {{"plugin", options.path},
                      {"samples", options.samples},
                      {"repetitions", options.repetitions},
                      {"only", options.only},
                      {"gamma", options.gamma}};
    PluginRun run(options.run);
    RunResult result;
    std::string error;
    if (!run.prepare(request, 0, &error))
        return failWithReport(options.path, error, result, options.json);
    run.run(benchJob(), &result);
    const std::string failure = runFailure(options.path, result, true);
    if (!failure.empty()) return failWithReport(options.path, failure, result, options.json);
    if (options.only.empty()) {
        Report report = result.parts["report"];
        const Report findings = findingRows(result);
        if (!findings.empty()) add(report, "findings", findings);
        printReport(stdout, report, options.json);
    }
    return 0;
}

}  // namespace

CommandRun addBenchCommand(CLI::App &program) {
    auto options = std::make_shared<BenchOptions>();
    CLI::App *command = program.add_subcommand(
        "bench",
        "What one sample costs through the plug-in against an inline baseline, for gammas 2.2, 1 and 0, "
        "and\n"
        "how one node's throughput grows with render threads. With --only it renders a fixed number of\n"
        "samples through one loop and measures nothing, for an instruction counter such as callgrind.");
    command->add_option("PLUGIN", options->path, "The plug-in file")->required();
    CLI::Option *json = addJsonFlag(*command, options->json);
    command->add_option("--samples", options->samples, "Samples per timed run, or with --only in all")
        ->check(wholeNumber(1, MaxSamples))
        ->capture_default_str();
    CLI::Option *repetitions =
        command
            ->add_option("--repetitions", options->repetitions,
                         "Pairs of timed runs, plug-in and baseline, on one thread (the best of each\n"
                         "loop counts), and as many pairs of runs of about a tenth of a second on each\n"
                         "thread count (1, 2, 4, ... up to the hardware threads)")
            ->check(wholeNumber(1, MaxRepetitions))
            ->capture_default_str();
    CLI::Option *only =
        command->add_option("--only", options->only, "Render through this loop only, untimed")
            ->check(CLI::IsMember({"plugin", "baseline"}))
            ->excludes(json)
            ->excludes(repetitions);
    command->add_option("--gamma", options->gamma, "The gamma of the --only run")
        ->check(finiteNumber())
        ->needs(only)
        ->capture_default_str();
    addRunOptions(*command, options->run);
    return [options] { return runBench(*options); };
}

Job benchJob() { return {"bench", benchPlugin}; }

}  // namespace testhost
