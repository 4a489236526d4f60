// ostrel-host inspect: the file's PE facts (read from the bytes, so any
// machine can inspect any build), then what the host sees once it has loaded
// the file: the module record, the servers and tags, the panel a node offers,
// and one evaluated sample.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/commands/report.h"
#include "testhost/files/input_file.h"
#include "testhost/hosts/host_session.h"
#include "testhost/hosts/panel_hints.h"
#include "testhost/plugin/pe_file.h"

namespace testhost {
namespace {

void reportPe(Report &report, const PeFacts &facts) {
    Report &pe = report.object("pe");
    pe.text("machine", machineName(facts.machine));
    pe.text("format", facts.pe32plus ? "PE32+" : "PE32");
    pe.boolean("dll", facts.dll);
    pe.integer("timestamp", facts.timestamp);
    pe.text("exportName", facts.exportName);
    Report &exports = pe.array("exports");
    for (const PeExport &symbol : facts.exports) {
        const PeSection *section = facts.sectionAt(symbol.rva);
        Report &entry = exports.object("");
        entry.text("name", symbol.name);
        entry.text("rva", hexWord(symbol.rva));
        entry.text("section", section ? section->name : "");
        entry.boolean("code", section != nullptr && section->executable());
    }
    Report &imports = pe.array("imports");
    for (const std::string &dll : facts.importDlls) imports.text("", dll);
}

void reportModule(Report &report, const PluginLibrary &plugin) {
    const ModuleRecord &record = *plugin.record;
    Report &module = report.object("module");
    module.text("syncWord", hexWord(record.syncWord));
    module.integer("systemVersion", record.systemVersion);
    module.text("machineCode", hexWord(record.machineCode, 3));
    module.integer("startup", static_cast<long long>(record.startup()));
    Report &servers = report.array("servers");
    for (const PluginServer &server : plugin.servers) {
        Report &row = servers.object("");
        row.text("class", server.entry->className);
        row.text("name", server.entry->serverName);
        Report &tags = row.array("tags");
        for (const ServerTag *tag : server.tags) {
            tags.object("").text("code", hexWord(tag->code)).text("text", tag->text);
        }
    }
}

Report &vector3(Report &parent, const std::string &name, const double *values) {
    Report &array = parent.array(name);
    for (int i = 0; i < 3; ++i) array.number("", values[i]);
    return parent;
}

// One sample as a renderer would ask for it, both inputs connected.
void reportSample(Report &report, HandlerSession &session, FakeHost &host, Instance instance,
                  FakeNode *node) {
    const double color[3] = {0.25, 1.0, 4.0};
    const double gamma = 2.0;
    FakeInput *colorInput = node->input("Color");
    FakeInput *gammaInput = node->input("Gamma");
    Report &sample = report.object("sample");
    if (colorInput == nullptr || gammaInput == nullptr) {
        sample.text("error", "the node created no Color or Gamma input");
        return;
    }
    colorInput->connected = gammaInput->connected = true;
    std::copy(color, color + 3, colorInput->value);
    gammaInput->value[0] = gamma;
    FakeSample record;
    FakeValue *value = host.addValue();
    session.evaluate(instance, record, value);
    vector3(sample, "color", color).number("gamma", gamma);
    if (value->set) {
        vector3(sample, "output", value->value);
    } else {
        sample.text("output", "none");
    }
}

void reportPanel(Report &report, const PluginLibrary &plugin, FakeHost &host, Instance instance) {
    InterfaceSession interface(plugin, host);
    Report &panel = report.object("panel");
    const int32_t result = interface.activate(instance);
    panel.integer("activation", result);
    FakePanel *fake = host.panel(interface.panel());
    if (result != ActivateOk || fake == nullptr) {
        panel.text("shown", "none");
        return;
    }
    panel.integer("kind", fake->kind);
    Report &controls = panel.array("controls");
    for (const PanelControlRow *row = fake->controls; row && row->id != 0; ++row) {
        controls.object("")
            .text("id", hexWord(row->id, 4))
            .text("label", row->label)
            .text("kind", row->kind);
    }
    Report &data = panel.array("data");
    for (const PanelDataRow *row = fake->data; row && row->id != 0; ++row) {
        data.object("").text("id", hexWord(row->id, 4)).text("name", row->name).text("kind", row->kind);
    }
    Report &hints = panel.array("hints");
    for (size_t at = 0; at < fake->hints.size(); ++at) {
        const uintptr_t word = fake->hints[at];
        // The title hint carries a text pointer in its second word.
        if (at == 4 && fake->hints[2] == TitleHint && word != 0) {
            hints.text("", reinterpret_cast<const char *>(word));
        } else if (at == 1 && word != 0) {
            hints.text("", "callback");
        } else {
            hints.text("", hexWord(word, word > 0xFFFF ? 8 : 1));
        }
    }
}

struct InspectOptions {
    std::string path;
    bool json = false;
    bool headless = false;
};

int runInspect(const InspectOptions &options) {
    Report report;
    report.text("file", options.path);
    int status = 0;
    std::string error;
    // The file is read through the checked reader first: a pipe or a device
    // is refused here instead of blocking or streaming forever.
    std::vector<unsigned char> bytes;
    if (!readInputFile(options.path, MaxPluginFileBytes, &bytes, &error)) {
        report.text("error", error);
        status = 1;
    } else if (startsLikePe(bytes)) {
        PeFacts facts;
        if (readPe(bytes, &facts, &error)) {
            reportPe(report, facts);
        } else {
            error = options.path + ": " + error;
            report.text("error", error);
            status = 1;
        }
    }

    PluginLibrary plugin;
    if (status == 0 && !openPlugin(options.path, &plugin, &error)) {
        report.text("error", error);
        status = 1;
    }
    if (status == 0) {
        reportModule(report, plugin);
        FakeHost host;
        if (options.headless) host.removeService("LWXPanel 2");
        HandlerSession session(plugin, host);
        const int32_t result = session.activate();
        report.integer("nodeHandlerActivation", result);
        if (result == ActivateOk) {
            FakeNode *node = host.addNode();
            Instance instance = session.create(node);
            if (instance != nullptr) {
                reportPanel(report, plugin, host, instance);
                reportSample(report, session, host, instance, node);
                session.destroy(instance);
            }
        }
    }

    printReport(stdout, report, options.json);
    if (status != 0) std::fprintf(stderr, "ostrel-host: %s\n", error.c_str());
    closePlugin(&plugin);
    return status;
}

}  // namespace

CommandRun addInspectCommand(CLI::App &program) {
    auto options = std::make_shared<InspectOptions>();
    CLI::App *command = program.add_subcommand("inspect",
                                               "What the host sees in a plug-in file: its PE facts (any "
                                               "build reads any file), the module record,\n"
                                               "the servers and tags, the node's panel and one evaluated "
                                               "sample. Exit 1 when the file is refused.");
    command->add_option("PLUGIN", options->path, "The plug-in file")->required();
    addJsonFlag(*command, options->json);
    command->add_flag("--headless", options->headless,
                      "Offer no panel service, as a render node without a user interface would");
    return [options] { return runInspect(*options); };
}

}  // namespace testhost
