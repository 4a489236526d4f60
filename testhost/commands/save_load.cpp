// ostrel-host save and load: a node's values through the test host's scene
// data, so that a file saved by one build can be loaded by another.
//
// Values are set and read the way the host does it: through the node's panel,
// where the plug-in is loaded (plugin_parts.h); the scene file is read and
// written here.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/commands/number_options.h"
#include "testhost/commands/plugin_parts.h"
#include "testhost/commands/report.h"
#include "testhost/commands/run_options.h"
#include "testhost/commands/standard_output.h"
#include "testhost/files/input_file.h"
#include "testhost/files/output_set.h"
#include "testhost/hosts/scene_data.h"

namespace testhost {
namespace {

void reportBlocks(Report &out, const std::vector<SceneBlock> &blocks) {
    Report rows = Report::array();
    for (const SceneBlock &block : blocks) {
        Report values = Report::array();
        for (float value : block.values) append(values, static_cast<double>(value));
        append(rows, {{"id", identifierText(block.id)},
                      {"token", printableToken(block.token)},
                      {"floats", std::move(values)}});
    }
    add(out, "blocks", std::move(rows));
}

int fail(const std::string &message) {
    printError("", message);
    return 1;
}

struct SaveOptions {
    std::string plugin;
    std::string file;
    std::string color;  // "R,G,B" as checked by the parser; empty: the node's own
    double gamma = 0;
    bool gammaGiven = false;
    RunSettings run;
};

int usageError(const std::string &message, const char *command) {
    printError("", message);
    std::fprintf(stderr, "run 'ostrel-host %s --help'\n", command);
    return 2;
}

// The scene file is written last, and only when everything else went well:
// the plug-in behaved, the report went out. Before the plug-in is loaded,
// FILE is checked: never the plug-in itself, by any name, and a place a file
// can be written.
int runSave(const SaveOptions &options) {
    OutputSet outputs;
    outputs.read(options.plugin, "PLUGIN");
    const size_t scene = outputs.write(options.file, "FILE");
    std::string error;
    const auto openScene = [&] {
        const int status = outputs.open(&error);
        return status == 0 ? 0 : status == 2 ? usageError(error, "save") : fail(error);
    };
    // In ostrel-host's own process no output is open while plug-in code runs.
    if (!options.run.inProcess) {
        if (const int status = openScene()) return status;
    }

    SceneBytes saved;
    Report values;
    RunResult run;
    const std::string notWritten = "; " + options.file + " was not written";
    if (!saveThroughPlugin(options.plugin, options.color, options.gammaGiven ? &options.gamma : nullptr,
                           options.run, &saved, &values, &run, &error)) {
        printFindings(run, "ostrel-host: ");
        return fail(error + notWritten);
    }
    printFindings(run, "ostrel-host: ");
    std::vector<SceneBlock> blocks;
    if (!parseScene(saved, &blocks, &error)) return fail("the node saved " + error);
    Report report = Report::object();
    add(report, "saved", options.file);
    for (auto value = values.begin(); value != values.end(); ++value)
        add(report, value.key(), value.value());
    reportBlocks(report, blocks);

    if (options.run.inProcess) {
        if (const int status = openScene()) return status;
    }
    outputs.file(scene).write(saved.data(), saved.size());
    if (!outputs.finish(scene, &error)) return fail(error);
    // The report whole before the scene goes in: a report that cannot be
    // written leaves the older scene as it was.
    printText(stdout, report);
    if (!standardOutputWritten(&error)) return fail(error + notWritten);
    if (!outputs.commit(&error)) return fail(error);
    return 0;
}

struct LoadOptions {
    std::string plugin;
    std::string file;
    RunSettings run;
};

int runLoad(const LoadOptions &options) {
    SceneBytes bytes;
    std::vector<SceneBlock> blocks;
    std::string error;
    if (!readSceneFile(options.file, &bytes, &error)) return fail(error);
    std::string reason;
    if (!parseScene(bytes, &blocks, &reason)) {
        refuseFile(&error, options.file, reason);
        return fail(error);
    }

    Report values;
    RunResult run;
    const bool loaded = loadThroughPlugin(options.plugin, bytes, options.run, &values, &run, &error);
    printFindings(run, "ostrel-host: ");
    if (!loaded && !run.parts.contains("values")) return fail(error);

    Report out = Report::object();
    add(out, "loaded", options.file);
    reportBlocks(out, blocks);
    for (auto value = values.begin(); value != values.end(); ++value)
        add(out, value.key(), value.value());
    printText(stdout, out);
    return loaded ? 0 : fail(error);
}

}  // namespace

CommandRun addSaveCommand(CLI::App &program) {
    auto options = std::make_shared<SaveOptions>();
    CLI::App *command = program.add_subcommand(
        "save",
        "Sets a node's values through its panel and saves the node to FILE, which is written whole or "
        "not\n"
        "at all. Exit 1 when the plug-in is refused or FILE cannot be written.");
    command->add_option("PLUGIN", options->plugin, "The plug-in file")->required();
    command->add_option("FILE", options->file, "The scene file to write")->required();
    command->add_option("--color", options->color, "The Color value, three numbers (default: the node's)")
        ->type_name("R,G,B")
        ->check(floatNumbers(3));
    command->add_option("--gamma", options->gamma, "The Gamma value (default: the node's)")
        ->check(floatNumber())
        ->each([options](const std::string &) { options->gammaGiven = true; });
    addRunOptions(*command, options->run);
    return [options] { return runSave(*options); };
}

CommandRun addLoadCommand(CLI::App &program) {
    auto options = std::make_shared<LoadOptions>();
    CLI::App *command = program.add_subcommand("load",
                                               "Loads a scene FILE into a fresh node and prints its "
                                               "blocks and the node's values. The file must be\n"
                                               "a whole scene of the test host's encoding "
                                               "(testhost/hosts/scene_data.h), at most 1 MiB and 1024\n"
                                               "blocks; anything else is refused with exit 1.");
    command->add_option("PLUGIN", options->plugin, "The plug-in file")->required();
    command->add_option("FILE", options->file, "The scene file to load")->required();
    addRunOptions(*command, options->run);
    return [options] { return runLoad(*options); };
}

}  // namespace testhost
