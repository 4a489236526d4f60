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
        closePlugin(&plugin);
    }

    bool open(const std::string &path, std::string *error) {
        if (!openPlugin(path, &plugin, error)) return false;
        session = std::make_unique<HandlerSession>(plugin, host);
        if (session->activate() != ActivateOk) {
            *error = "node handler activation failed";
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
    std::fprintf(stderr, "ostrel-host: %s\n", message.c_str());
    return 1;
}

struct SaveOptions {
    std::string plugin;
    std::string file;
    std::string color;  // "R,G,B" as checked by the parser; empty: the node's own
    double gamma = 0;
    bool gammaGiven = false;
};

int runSave(const SaveOptions &options) {
    double color[3];
    HostedNode node;
    std::string error;
    if (!node.open(options.plugin, &error)) return fail(error);
    if (!options.color.empty() && readFiniteNumbers(options.color, color, 3)) {
        node.host.userSet(node.panel, ColorValueId, color);
    }
    if (options.gammaGiven) node.host.userSet(node.panel, GammaValueId, &options.gamma);

    SceneWriter writer;
    node.session->save(node.instance, writer.state());
    if (!writeSceneFile(options.file, writer.bytes, &error)) return fail(error);

    std::vector<SceneBlock> blocks;
    if (!parseScene(writer.bytes, &blocks, &error)) return fail("the node saved " + error);
    Report out = Report::object();
    add(out, "saved", options.file);
    node.report(out);
    reportBlocks(out, blocks);
    printText(stdout, out);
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
    if (!parseScene(bytes, &blocks, &error)) return fail(options.file + ": " + error);

    HostedNode node;
    if (!node.open(options.plugin, &error)) return fail(error);
    SceneReader reader(bytes);
    node.session->load(node.instance, reader.state());

    Report out = Report::object();
    add(out, "loaded", options.file);
    reportBlocks(out, blocks);
    node.report(out);
    printText(stdout, out);
    return 0;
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
        ->check(finiteNumbers(3));
    command->add_option("--gamma", options->gamma, "The Gamma value (default: the node's)")
        ->check(finiteNumber())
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
