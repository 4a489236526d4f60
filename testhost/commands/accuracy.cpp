// ostrel-host accuracy: the node's output over the accuracy corpus against the
// correctly rounded reference, as the distribution of the distance in ULPs.
// The conformance suite asserts the figure; this command prints it, on any
// target, and with --max-ulp fails when a value lies further off, so that
// its exit status alone says whether the node is within the bound (the check
// kit judges it so).
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/commands/number_options.h"
#include "testhost/commands/plugin_parts.h"
#include "testhost/commands/report.h"
#include "testhost/commands/run_options.h"
#include "testhost/commands/standard_output.h"
#include "testhost/measure/accuracy.h"

namespace testhost {
namespace {

// Far beyond any distance worth allowing, and below the NaN's.
constexpr long long MaxUlpBound = 1000000000000LL;

// A NaN against a number is no count of ULPs: its largest distance says NaN.
Report tallyReport(const std::string &name, const UlpTally &tally) {
    Report row = {{"name", name},
                  {"values", tally.values},
                  {"ulp0", tally.byDistance[0]},
                  {"ulp1", tally.byDistance[1]},
                  {"ulp2OrMore", tally.byDistance[2]}};
    if (tally.maxDistance == UINT64_MAX) {
        add(row, "maxUlp", std::numeric_limits<double>::quiet_NaN());
    } else {
        add(row, "maxUlp", static_cast<long long>(tally.maxDistance));
    }
    if (tally.bound != UINT64_MAX) {
        add(row, "maxUlpAllowed", static_cast<long long>(tally.bound));
        add(row, "beyondAllowed", tally.beyondBound);
    }
    return row;
}

// Why a tally fails its bound, with the value furthest off and what it came
// from, for a log read by someone who has only the log.
std::string beyondBoundReason(const UlpTally &tally, const std::vector<CorpusSample> &corpus,
                              const std::vector<double> &outputs, const std::vector<double> &reference) {
    const size_t worst = static_cast<size_t>(tally.worstIndex);
    const CorpusSample &sample = corpus[worst / 3];
    const std::string distance = tally.maxDistance == UINT64_MAX
                                     ? std::string("a NaN against a number")
                                     : std::to_string(tally.maxDistance) +
                                           (tally.maxDistance == 1 ? " ULP" : " ULPs");
    char values[256];
    std::snprintf(values, sizeof values,
                  "gamma %.17g, color component %.17g: output %.17g, expected %.17g", sample.gamma,
                  sample.color[worst % 3], outputs[worst], reference[worst]);
    return std::to_string(tally.beyondBound) + " of " + std::to_string(tally.values) +
           " values are more than " + std::to_string(tally.bound) + " ULP" +
           (tally.bound == 1 ? "" : "s") + " from the correctly rounded power; the furthest, " +
           distance + " off, at " + values;
}

struct AccuracyOptions {
    std::string path;
    std::string reference;  // empty: pow_reference.txt beside ostrel-host
    long long maxUlp = -1;  // -1: no bound
    bool json = false;
    RunSettings run;
};

int runAccuracy(const AccuracyOptions &options) {
    const std::string &path = options.path;
    const std::string referencePath = options.reference.empty() ? pathBesideExecutable(ReferenceFileName)
                                                                : options.reference;
    const bool json = options.json;
    const std::vector<CorpusSample> corpus = accuracyCorpus();
    std::vector<double> reference;
    std::vector<double> outputs;
    RunResult run;
    std::string error;
    if (!readReference(referencePath, corpus.size(), &reference, &error) ||
        !evaluateCorpusThroughPlugin(path, options.run, &outputs, &run, &error)) {
        return failWithReport(path, error, run, json);
    }

    Report report = Report::object();
    add(report, "file", path);
    add(report, "reference", referencePath);
    Report results = Report::array();
    std::string beyond;  // why the output is not within --max-ulp
    {
        UlpTally tally;
        if (options.maxUlp >= 0) tally.bound = static_cast<uint64_t>(options.maxUlp);
        for (size_t v = 0; v < outputs.size(); ++v) tally.add(outputs[v], reference[v]);
        append(results, tallyReport("the node's output", tally));
        if (tally.beyondBound > 0) beyond = beyondBoundReason(tally, corpus, outputs, reference);
    }
    add(report, "results", std::move(results));
    const Report findings = findingRows(run);
    if (!findings.empty()) add(report, "findings", findings);
    printReport(stdout, report, json);
    if (!beyond.empty()) {
        printError("", path + ": " + beyond);
        return 1;
    }
    return 0;
}

}  // namespace

CommandRun addAccuracyCommand(CLI::App &program) {
    auto options = std::make_shared<AccuracyOptions>();
    CLI::App *command = program.add_subcommand(
        "accuracy",
        "The node's output over the accuracy corpus against correctly rounded powers, as the "
        "distribution\n"
        "of the distance in ULPs. Exit 1 when the plug-in or the reference is refused, or when a value\n"
        "is further off than --max-ulp allows.");
    command->add_option("PLUGIN", options->path, "The plug-in file")->required();
    command->add_option(
        "--reference", options->reference,
        std::string("The reference file (default: ") + ReferenceFileName + " beside ostrel-host)");
    command
        ->add_option("--max-ulp", options->maxUlp,
                     "Fail when a value is more than this many ULPs from the correctly rounded power "
                     "(default: no bound)")
        ->check(wholeNumber(0, MaxUlpBound));
    addJsonFlag(*command, options->json);
    addRunOptions(*command, options->run);
    return [options] { return runAccuracy(*options); };
}

}  // namespace testhost
