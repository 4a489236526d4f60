// ostrel-host save and load: a node's values through the test host's scene
// data, so that a file saved by one build can be loaded by another.
//
// Values are set and read the way the host does it: through the node's panel.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "testhost/commands/commands.h"
#include "testhost/hosts/host_session.h"
#include "testhost/hosts/panel_hints.h"
#include "testhost/commands/report.h"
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
        Report &values = out.array("color");
        for (int i = 0; color && i < 3; ++i) values.number("", color[i]);
        if (gamma) out.number("gamma", *gamma);
    }
};

bool parseNumbers(const std::string &text, double *values, size_t count) {
    const char *at = text.c_str();
    for (size_t i = 0; i < count; ++i) {
        char *end = nullptr;
        values[i] = std::strtod(at, &end);
        if (end == at || (i + 1 < count ? *end != ',' : *end != '\0')) return false;
        at = end + 1;
    }
    return true;
}

void reportBlocks(Report &out, const SceneBytes &bytes) {
    Report &blocks = out.array("blocks");
    for (const SceneBlock &block : decodeScene(bytes)) {
        Report &row = blocks.object("");
        row.text("id", identifierText(block.id)).text("token", block.token);
        Report &values = row.array("floats");
        for (float value : block.values) values.number("", value);
    }
}

int fail(const std::string &message) {
    std::fprintf(stderr, "ostrel-host: %s\n", message.c_str());
    return 1;
}

}  // namespace

int saveCommand(const std::vector<std::string> &arguments) {
    std::vector<std::string> files;
    double color[3] = {1, 1, 1};
    double gamma = 1;
    bool colorGiven = false;
    bool gammaGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--color" && hasValue && parseNumbers(arguments[i + 1], color, 3)) {
            colorGiven = true;
            ++i;
        } else if (argument == "--gamma" && hasValue && parseNumbers(arguments[i + 1], &gamma, 1)) {
            gammaGiven = true;
            ++i;
        } else if (argument.rfind("--", 0) != 0) {
            files.push_back(argument);
        } else {
            files.clear();
            break;
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "usage: ostrel-host save PLUGIN FILE [--color R,G,B] [--gamma G]\n");
        return 2;
    }

    HostedNode node;
    std::string error;
    if (!node.open(files[0], &error)) return fail(error);
    if (colorGiven) node.host.userSet(node.panel, ColorValueId, color);
    if (gammaGiven) node.host.userSet(node.panel, GammaValueId, &gamma);

    SceneWriter writer;
    node.session->save(node.instance, writer.state());
    if (!writeSceneFile(files[1], writer.bytes, &error)) return fail(error);

    Report out;
    out.text("saved", files[1]);
    node.report(out);
    reportBlocks(out, writer.bytes);
    printText(stdout, out);
    return 0;
}

int loadCommand(const std::vector<std::string> &arguments) {
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: ostrel-host load PLUGIN FILE\n");
        return 2;
    }
    SceneBytes bytes;
    std::string error;
    if (!readSceneFile(arguments[1], &bytes, &error)) return fail(error);

    HostedNode node;
    if (!node.open(arguments[0], &error)) return fail(error);
    SceneReader reader(bytes);
    node.session->load(node.instance, reader.state());

    Report out;
    out.text("loaded", arguments[1]);
    reportBlocks(out, bytes);
    node.report(out);
    printText(stdout, out);
    return 0;
}

}  // namespace testhost
