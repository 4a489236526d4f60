// ostrel-host accuracy: the node's output over the accuracy corpus against the
// correctly rounded reference, as the distribution of the distance in ULPs.
// The conformance suite asserts the figure; this command prints it, on any
// target.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/commands/report.h"
#include "testhost/commands/standard_output.h"
#include "testhost/measure/accuracy.h"

namespace testhost {
namespace {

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
    return row;
}

struct AccuracyOptions {
    std::string path;
    std::string reference;  // empty: pow_reference.txt beside ostrel-host
    bool json = false;
};

int runAccuracy(const AccuracyOptions &options) {
    const std::string &path = options.path;
    const std::string referencePath = options.reference.empty() ? pathBesideExecutable(ReferenceFileName)
                                                                : options.reference;
    const bool json = options.json;
    const std::vector<CorpusSample> corpus = accuracyCorpus();
    std::vector<double> reference;
    PluginLibrary plugin;
    std::string error;
    if (!readReference(referencePath, corpus.size(), &reference, &error) ||
        !openPlugin(path, &plugin, &error)) {
        printError("", error);
        return 1;
    }

    Report report = Report::object();
    add(report, "file", path);
    add(report, "reference", referencePath);
    Report results = Report::array();
    {
        RenderNode node;
        if (!openRenderNode(plugin, &node, &error) || !connectInput(&node, "Color", &error) ||
            !connectInput(&node, "Gamma", &error)) {
            printError("", path + ": the plug-in gave no node to evaluate: " + error);
            closeRenderNode(&node);
            closePlugin(&plugin);
            return 1;
        }
        const std::vector<double> outputs = evaluateCorpus(node, corpus);
        closeRenderNode(&node);
        const std::string unexpected = unexpectedHostCallText();
        if (!unexpected.empty()) {
            printError("", path + ": " + unexpected);
            closePlugin(&plugin);
            return 1;
        }
        UlpTally tally;
        for (size_t v = 0; v < outputs.size(); ++v) tally.add(outputs[v], reference[v]);
        append(results, tallyReport("the node's output", tally));
    }
    add(report, "results", std::move(results));
    printReport(stdout, report, json);
    closePlugin(&plugin);
    return 0;
}

}  // namespace

CommandRun addAccuracyCommand(CLI::App &program) {
    auto options = std::make_shared<AccuracyOptions>();
    CLI::App *command = program.add_subcommand(
        "accuracy",
        "The node's output over the accuracy corpus against correctly rounded powers, as the "
        "distribution\n"
        "of the distance in ULPs. Exit 1 when the plug-in or the reference is refused.");
    command->add_option("PLUGIN", options->path, "The plug-in file")->required();
    command->add_option(
        "--reference", options->reference,
        std::string("The reference file (default: ") + ReferenceFileName + " beside ostrel-host)");
    addJsonFlag(*command, options->json);
    return [options] { return runAccuracy(*options); };
}

}  // namespace testhost
