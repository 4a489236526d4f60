// ostrel-host save and load: a node's values through the test host's scene
// data, so that a file saved by one build can be loaded by another.
//
// Values are set and read the way the host does it: through the node's panel.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/commands/number_options.h"
#include "testhost/commands/report.h"
#include "testhost/commands/standard_output.h"
#include "testhost/files/input_file.h"
#include "testhost/files/output_set.h"
#include "testhost/hosts/host_session.h"
#include "testhost/hosts/panel_hints.h"
#include "testhost/hosts/scene_data.h"

namespace testhost {
namespace {

// A plug-in loaded and activated, with one node whose panel is built.
struct HostedNode {
    PluginLibrary plugin;
    FakeHost host;
    std::unique_ptr<HandlerSession> session;
    std::unique_ptr<InterfaceSession> interface;
    Instance instance = nullptr;
    PanelId panel = nullptr;

    ~HostedNode() {
        session.reset();
        // A panel the plug-in left alive is not redrawn once it is unloaded.
        host.abandonLivePanels();
        closePlugin(&plugin);
    }

    // Destroys the node as the host does when it closes a scene. False, with
    // what the plug-in did, when it called a slot the host leaves undefined
    // or left a panel alive.
    bool close(std::string *error) {
        if (instance != nullptr) session->destroy(instance);
        instance = nullptr;
        host.abandonLivePanels();
        const std::vector<std::string> faults = host.faults();
        if (faults.empty()) return true;
        *error = faults.front();
        for (size_t i = 1; i < faults.size(); ++i) *error += "; " + faults[i];
        return false;
    }

    bool open(const std::string &path, std::string *error) {
        if (!openPlugin(path, &plugin, error)) return false;
        session = std::make_unique<HandlerSession>(plugin, host);
        if (session->activate() != ActivateOk) {
            *error = "node handler activation failed";
            return false;
        }
        if (const char *slot = session->emptyNeededSlot()) {
            *error = HandlerSession::emptySlotReason(slot);
            return false;
        }
        instance = session->create(host.addNode());
        interface = std::make_unique<InterfaceSession>(plugin, host);
        if (instance == nullptr || interface->activate(instance) != ActivateOk ||
            (panel = interface->panel()) == nullptr) {
            *error = "the node offers no panel";
            return false;
        }
        return true;
    }

    void report(Report &out) const {
        const double *color = static_cast<const double *>(host.userGet(panel, ColorValueId));
        const double *gamma = static_cast<const double *>(host.userGet(panel, GammaValueId));
        add(out, "color", numbers(color, color ? 3 : 0));
        if (gamma) add(out, "gamma", *gamma);
    }
};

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
    if (const int status = outputs.open(&error)) {
        return status == 2 ? usageError(error, "save") : fail(error);
    }

    double color[3];
    HostedNode node;
    if (!node.open(options.plugin, &error)) return fail(error);
    if (!options.color.empty() && readFiniteNumbers(options.color, color, 3)) {
        node.host.userSet(node.panel, ColorValueId, color);
    }
    if (options.gammaGiven) node.host.userSet(node.panel, GammaValueId, &options.gamma);

    if (!node.session->filled(&InstanceTable::save))
        return fail(HandlerSession::emptySlotReason("save") + "; " + options.file + " was not written");
    SceneWriter writer;
    node.session->save(node.instance, writer.state());
    std::vector<SceneBlock> blocks;
    if (!parseScene(writer.bytes, &blocks, &error)) return fail("the node saved " + error);
    Report report = Report::object();
    add(report, "saved", options.file);
    node.report(report);
    reportBlocks(report, blocks);
    if (!node.close(&error)) return fail(error + "; " + options.file + " was not written");

    outputs.file(scene).write(writer.bytes.data(), writer.bytes.size());
    if (!outputs.finish(scene, &error)) return fail(error);
    // The report whole before the scene goes in: a report that cannot be
    // written leaves the older scene as it was.
    printText(stdout, report);
    if (!standardOutputWritten(&error)) return fail(error + "; " + options.file + " was not written");
    if (!outputs.commit(&error)) return fail(error);
    return 0;
}

struct LoadOptions {
    std::string plugin;
    std::string file;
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

    HostedNode node;
    if (!node.open(options.plugin, &error)) return fail(error);
    if (!node.session->filled(&InstanceTable::load)) return fail(HandlerSession::emptySlotReason("load"));
    SceneReader reader(bytes);
    node.session->load(node.instance, reader.state());

    Report out = Report::object();
    add(out, "loaded", options.file);
    reportBlocks(out, blocks);
    node.report(out);
    printText(stdout, out);
    return node.close(&error) ? 0 : fail(error);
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
    return [options] { return runLoad(*options); };
}

}  // namespace testhost
