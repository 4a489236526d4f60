// ostrel-host accuracy: the node's output over the accuracy corpus against the
// correctly rounded reference, as the distribution of the distance in ULPs.
// The conformance suite asserts the figure; this command prints it, on any
// target.
#include <cstdio>
#include <string>

#include "testhost/measure/accuracy.h"
#include "testhost/commands/commands.h"
#include "testhost/commands/report.h"

namespace testhost {
namespace {

void reportTally(Report &report, const std::string &name, const UlpTally &tally) {
    report.object("")
        .text("name", name)
        .integer("values", tally.values)
        .integer("ulp0", tally.byDistance[0])
        .integer("ulp1", tally.byDistance[1])
        .integer("ulp2OrMore", tally.byDistance[2])
        .integer("maxUlp", static_cast<long long>(tally.maxDistance));
}

}  // namespace

int accuracyCommand(const std::vector<std::string> &arguments) {
    std::string path;
    std::string referencePath = pathBesideExecutable(ReferenceFileName);
    bool json = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--json") {
            json = true;
        } else if (arguments[i] == "--reference" && i + 1 < arguments.size()) {
            referencePath = arguments[++i];
        } else if (path.empty() && arguments[i].rfind("--", 0) != 0) {
            path = arguments[i];
        } else {
            path.clear();
            break;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: ostrel-host accuracy PLUGIN [--reference FILE] [--json]\n");
        return 2;
    }

    const std::vector<CorpusSample> corpus = accuracyCorpus();
    std::vector<double> reference;
    PluginLibrary plugin;
    std::string error;
    if (!readReference(referencePath, corpus.size(), &reference, &error) ||
        !openPlugin(path, &plugin, &error)) {
        std::fprintf(stderr, "ostrel-host: %s\n", error.c_str());
        return 1;
    }

    Report report;
    report.text("file", path);
    report.text("reference", referencePath);
    Report &results = report.array("results");
    {
        RenderNode node;
        if (!openRenderNode(plugin, &node, &error) || !connectInput(&node, "Color", &error) ||
            !connectInput(&node, "Gamma", &error)) {
            std::fprintf(stderr, "ostrel-host: the plug-in gave no node to evaluate\n");
            closeRenderNode(&node);
            closePlugin(&plugin);
            return 1;
        }
        const std::vector<double> outputs = evaluateCorpus(node, corpus);
        closeRenderNode(&node);
        UlpTally tally;
        for (size_t v = 0; v < outputs.size(); ++v) tally.add(outputs[v], reference[v]);
        reportTally(results, "the node's output", tally);
    }
    json ? printJson(stdout, report) : printText(stdout, report);
    closePlugin(&plugin);
    return 0;
}

}  // namespace testhost
