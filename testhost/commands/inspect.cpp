// ostrel-host inspect: the file's PE facts (read from the bytes, so any
// machine can inspect any build), then what the host sees once it has loaded
// the file: the module record, the servers and tags, the panel a node offers,
// and one evaluated sample. The PE facts are those the checks of a delivered
// file test: what the loader is told (subsystem, DllCharacteristics, each
// section's flags), what it binds (every imported function, and where pow
// comes from) and what Windows shows of the file (its version resource).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/commands/report.h"
#include "testhost/commands/run_options.h"
#include "testhost/commands/standard_output.h"
#include "testhost/files/input_file.h"
#include "testhost/hosts/host_session.h"
#include "testhost/hosts/panel_hints.h"
#include "testhost/plugin/pe_file.h"
#include "testhost/plugin/version_resource.h"

namespace testhost {
namespace {

// The separator goes in only once text holds something, so an empty list gives an empty string and
// one word stands alone. With ", " the words a, b, c become "a, b, c".
std::string joined(const std::vector<std::string> &words, const char *separator) {
    std::string text;
    for (const std::string &word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

// Starts from an explicit array, so an empty list is still reported as a list.
Report textList(const std::vector<std::string> &words) {
    Report list = Report::array();
    for (const std::string &word : words) append(list, word);
    return list;
}

// The functions taken from each DLL, by its name; descriptors that name one
// DLL twice are shown as one. Where pow comes from: the DLLs that give it.
void reportImports(Report &pe, const PeFacts &facts) {
    std::vector<std::string> dlls;
    std::vector<std::vector<std::string>> functions;
    std::vector<std::string> powFrom;
    // The two vectors run in parallel: entry i of importFunctions belongs to DLL i. Stopping at
    // the shorter one keeps both indexes in range.
    for (size_t i = 0; i < facts.importDlls.size() && i < facts.importFunctions.size(); ++i) {
        const std::string &dll = facts.importDlls[i];
        const auto known = std::find(dlls.begin(), dlls.end(), dll);
        // Taken before the push_back below, which may invalidate the iterator. For a new name,
        // find returns end, so at equals the old size, which is just the index the new entry gets:
        // with two DLLs known, a third gets at = 2. dlls and functions must grow together for this
        // to hold. Names are compared exactly, case included.
        const size_t at = static_cast<size_t>(known - dlls.begin());
        if (known == dlls.end()) {
            dlls.push_back(dll);
            functions.emplace_back();
        }
        for (const std::string &function : facts.importFunctions[i]) {
            functions[at].push_back(function);
            // The second test keeps a DLL from being listed twice when several of its descriptors,
            // or several entries of one, import pow.
            if (function == "pow" && std::find(powFrom.begin(), powFrom.end(), dll) == powFrom.end())
                powFrom.push_back(dll);
        }
    }
    Report byDll = Report::object();
    for (size_t i = 0; i < dlls.size(); ++i) add(byDll, dlls[i], textList(functions[i]));
    add(pe, "importedFunctions", std::move(byDll));
    add(pe, "pow", powFrom.empty() ? "not imported" : joined(powFrom, ", "));
}

Report sectionsReport(const PeFacts &facts) {
    Report sections = Report::array();
    for (const PeSection &section : facts.sections) {
        append(sections, {{"name", section.name},
                          {"rva", hexWord(section.virtualAddress)},
                          {"size", section.virtualSize},
                          {"characteristics", hexWord(section.characteristics)},
                          {"flags", joined(sectionFlagNames(section.characteristics), " ")}});
    }
    return sections;
}

std::string versionText(const uint16_t (&parts)[4]) {
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) +
           "." + std::to_string(parts[3]);
}

Report versionReport(const std::vector<unsigned char> &file, const PeFacts &facts) {
    VersionResource version;
    std::string error;
    // A version resource that can't be read becomes an error entry inside the version part only.
    // It does not reach runInspect's status, so the rest of the inspection goes on and this alone
    // does not make the command exit 1.
    if (!readVersionResource(file, facts, &version, &error)) return {{"error", error}};
    Report strings = Report::object();
    for (const auto &[name, text] : version.strings) add(strings, name, text);
    Report translations = Report::array();
    for (const uint32_t translation : version.translations) append(translations, hexWord(translation));
    Report report = Report::object();
    add(report, "fileVersion", versionText(version.fileVersion));
    add(report, "productVersion", versionText(version.productVersion));
    add(report, "fileOs", hexWord(version.fileOs));
    add(report, "fileType", version.fileType);
    add(report, "stringTable", version.stringTable);
    add(report, "strings", std::move(strings));
    add(report, "translations", std::move(translations));
    return report;
}

Report peReport(const std::vector<unsigned char> &file, const PeFacts &facts) {
    Report exports = Report::array();
    for (const PeExport &symbol : facts.exports) {
        // Null when the export's address lies in no section. The entry is then still listed, with
        // an empty section name and code false.
        const PeSection *section = facts.sectionAt(symbol.rva);
        append(exports, {{"name", symbol.name},
                         {"rva", hexWord(symbol.rva)},
                         {"section", section ? section->name : ""},
                         {"code", section != nullptr && section->executable()}});
    }
    Report pe = Report::object();
    add(pe, "machine", machineName(facts.machine));
    add(pe, "format", facts.pe32plus ? "PE32+" : "PE32");
    add(pe, "dll", facts.dll);
    add(pe, "timestamp", facts.timestamp);
    add(pe, "exportName", facts.exportName);
    add(pe, "exports", std::move(exports));
    add(pe, "imports", textList(facts.importDlls));
    reportImports(pe, facts);
    add(pe, "subsystem", facts.subsystem);
    add(pe, "subsystemName", subsystemName(facts.subsystem));
    add(pe, "dllCharacteristics", hexWord(facts.dllCharacteristics, 4));
    add(pe, "dllCharacteristicsFlags", textList(dllCharacteristicNames(facts.dllCharacteristics)));
    add(pe, "sections", sectionsReport(facts));
    add(pe, "version", versionReport(file, facts));
    return pe;
}

// Needs a plug-in that openPlugin has loaded: the record is dereferenced unchecked and its startup
// function is called to report what it returns. Fills the two keys "module" and "servers", which
// inspectPlugin sends on as separate parts.
void reportModule(Report &report, const PluginLibrary &plugin) {
    const ModuleRecord &record = *plugin.record;
    add(report, "module",
        {{"syncWord", hexWord(record.syncWord)},
         {"systemVersion", record.systemVersion},
         {"machineCode", hexWord(record.machineCode, 3)},
         {"startup", static_cast<long long>(record.startup())}});
    Report servers = Report::array();
    for (const PluginServer &server : plugin.servers) {
        Report tags = Report::array();
        for (const ServerTag *tag : server.tags) {
            append(tags, {{"code", hexWord(tag->code)}, {"text", tag->text}});
        }
        append(servers, {{"class", server.entry->className},
                         {"name", server.entry->serverName},
                         {"tags", std::move(tags)}});
    }
    add(report, "servers", std::move(servers));
}

// One sample as a renderer would ask for it, both inputs connected.
void reportSample(Report &report, HandlerSession &session, FakeHost &host, Instance instance,
                  FakeNode *node) {
    // One channel below 1, one at 1 and one above it, so the sample shows how the node treats each
    // of these ranges.
    const double color[3] = {0.25, 1.0, 4.0};
    const double gamma = 2.0;
    FakeInput *colorInput = node->input("Color");
    FakeInput *gammaInput = node->input("Gamma");
    // The error sits inside the "sample" part, not in the part "error", so by itself it does not
    // change the exit status.
    if (colorInput == nullptr || gammaInput == nullptr) {
        add(report, "sample", {{"error", "the node created no Color or Gamma input"}});
        return;
    }
    // Connection flags and values must be set before evaluate, which is when the node may ask for
    // them. The colour fills three components, the gamma only the first.
    colorInput->connected = gammaInput->connected = true;
    std::copy(color, color + 3, colorInput->value);
    gammaInput->value[0] = gamma;
    FakeSample record;
    FakeValue *value = host.addValue();
    session.evaluate(instance, record, value);
    Report sample = Report::object();
    add(sample, "color", numbers(color, 3));
    add(sample, "gamma", gamma);
    // A node that returns without setting its output is shown as "none", so that a value it never
    // wrote is not taken for a result.
    add(sample, "output", value->set ? numbers(value->value, 3) : Report("none"));
    add(report, "sample", std::move(sample));
}

// Activates the node's interface for this instance and reads the panel it set up in the fake host.
// The rows are read while the interface session is alive; it ends when the function returns, so
// the instance must still exist until then.
void reportPanel(Report &report, const PluginLibrary &plugin, FakeHost &host, Instance instance) {
    InterfaceSession interface(plugin, host);
    const int32_t result = interface.activate(instance);
    FakePanel *fake = host.panel(interface.panel());
    // Either a refused activation or the lack of a panel ends here. The result code is reported in
    // both cases, so the two can be told apart.
    if (result != ActivateOk || fake == nullptr) {
        add(report, "panel", {{"activation", result}, {"shown", "none"}});
        return;
    }
    Report controls = Report::array();
    // The table has no count: a row with id 0 ends it, and a null table is reported as an empty
    // list. The data rows below follow the same rule.
    for (const PanelControlRow *row = fake->controls; row && row->id != 0; ++row) {
        append(controls, {{"id", hexWord(row->id, 4)}, {"label", row->label}, {"kind", row->kind}});
    }
    Report data = Report::array();
    for (const PanelDataRow *row = fake->data; row && row->id != 0; ++row) {
        append(data, {{"id", hexWord(row->id, 4)}, {"name", row->name}, {"kind", row->kind}});
    }
    Report hints = Report::array();
    for (size_t at = 0; at < fake->hints.size(); ++at) {
        const uintptr_t word = fake->hints[at];
        // The title hint carries a text pointer in its second word.
        if (at == 4 && fake->hints[2] == TitleHint && word != 0) {
            append(hints, reinterpret_cast<const char *>(word));
        } else if (at == 1 && word != 0) {
            append(hints, "callback");
        } else {
            // Words up to 0xFFFF are printed with width 1 and larger ones with width 8, so 0xFFFF
            // takes the short form and 0x10000 the long one.
            append(hints, hexWord(word, word > 0xFFFF ? 8 : 1));
        }
    }
    add(report, "panel",
        {{"activation", result},
         {"kind", fake->kind},
         {"controls", std::move(controls)},
         {"data", std::move(data)},
         {"hints", std::move(hints)}});
}

// --- The plug-in's side ---------------------------------------------------------

// What the host sees once it has loaded the file, each part sent as it is
// found: a plug-in that crashes in its sample still shows its module record,
// servers and panel. Errors go back as the part "error", faults as "faults".
void inspectPlugin(JobContext &context) {
    const std::string path = context.request().value("plugin", "");
    std::string error;
    PluginLibrary plugin;
    if (!context.openPlugin(&plugin, &error)) {
        context.send("error", error);
        return;
    }
    Report module = Report::object();
    reportModule(module, plugin);
    // Each top-level key goes out as its own part, so runInspect can place "module" and "servers"
    // directly beside "file" and "pe".
    for (auto part = module.begin(); part != module.end(); ++part) context.send(part.key(), part.value());
    {
        // The host is declared outside the session's block, so it outlives the session and can
        // still record what happens while the session is torn down.
        FakeHost host;
        // Must come before the session is activated, so that the plug-in never sees the panel
        // service in a headless run.
        if (context.request().value("headless", false)) host.removeService("LWXPanel 2");
        {
            HandlerSession session(plugin, host);
            const int32_t result = session.activate();
            context.checkpoint("load and activation");
            context.send("nodeHandlerActivation", result);
            // Asked only after a successful activation. If a needed slot is empty, no node is
            // created, and neither a panel nor a sample is sent.
            const char *emptySlot = result == ActivateOk ? session.emptyNeededSlot() : nullptr;
            if (emptySlot != nullptr) {
                refuseFile(&error, path, HandlerSession::emptySlotReason(emptySlot));
                context.send("error", error);
            } else if (result == ActivateOk) {
                FakeNode *node = host.addNode();
                Instance instance = session.create(node);
                if (instance != nullptr) {
                    Report parts = Report::object();
                    // The panel is built and sent before the sample is evaluated, so a crash
                    // during evaluation does not lose it.
                    reportPanel(parts, plugin, host, instance);
                    context.send("panel", parts["panel"]);
                    reportSample(parts, session, host, instance, node);
                    context.send("sample", parts["sample"]);
                    context.checkpoint("evaluation");
                }
            }
        }
        // Every instance is destroyed now; what the plug-in did wrong while
        // it was driven is a fault of the file.
        host.abandonLivePanels();
        // Read only after the session's block has ended and the live panels are abandoned, so that
        // anything recorded during those steps is included.
        const std::vector<std::string> faults = host.faults();
        if (!faults.empty()) {
            Report list = Report::array();
            for (const std::string &fault : faults) append(list, fault);
            context.send("faults", std::move(list));
            // The error names the first fault only; the "faults" part carries them all.
            refuseFile(&error, path, faults.front());
            context.send("error", error);
        }
    }
    // Comes after the host and session are gone, so nothing that may still call into the plug-in
    // is left when it is closed.
    closePlugin(&plugin);
    context.checkpoint("unload", true);
}

// --- ostrel-host's side ----------------------------------------------------------

struct InspectOptions {
    std::string path;
    bool json = false;
    bool headless = false;
    RunSettings run;
};

// Builds one report from the PE facts and the parts sent by the plug-in's process, and prints it
// whether or not the inspection succeeded. Where status becomes 1, error holds the message printed
// at the end.
int runInspect(const InspectOptions &options) {
    Report report = Report::object();
    add(report, "file", options.path);
    int status = 0;
    std::string error;
    // The file is read once, through the checked reader: a pipe or a device
    // is refused here instead of blocking or streaming forever, and the PE
    // facts are those of the very file the plug-in's process then loads.
    InputFile file;
    if (!file.read(options.path, MaxPluginFileBytes, &error)) {
        add(report, "error", error);
        // A file that does not start like a PE is not refused here: the report gets no "pe" part
        // and the plug-in's process still tries to load it.
        status = 1;
    } else if (startsLikePe(file.bytes())) {
        PeFacts facts;
        if (readPe(file.bytes(), &facts, &error)) {
            add(report, "pe", peReport(file.bytes(), facts));
        } else {
            refuseFile(&error, options.path, error);
            add(report, "error", error);
            status = 1;
        }
    }

    // A file that could not be read, or whose PE facts could not, is never handed to the plug-in's
    // process.
    if (status == 0) {
        PluginRun run(options.run);
        RunResult result;
        // The keys "plugin" and "headless" are the ones inspectPlugin looks up in its request; a
        // renamed key would silently fall back to the default there.
        if (!run.prepare({{"plugin", options.path}, {"headless", options.headless}}, 0, &error)) {
            add(report, "error", error);
            status = 1;
        } else {
            run.run(inspectJob(), &result);
            // Copied before the outcome is judged, so a run that failed midway still shows the
            // parts it sent.
            for (auto part = result.parts.begin(); part != result.parts.end(); ++part)
                add(report, part.key(), part.value());
            if (result.parts.contains("error")) {
                error = result.parts["error"].get<std::string>();
                status = 1;
            }
            // Whatever the plug-in did to its process, and what it printed.
            const Report findings = findingRows(result);
            if (!findings.empty()) {
                add(report, "findings", findings);
                // findingRows covers both changes to the process and printed output. With no
                // change recorded, the rows come from the output, so that is what the message
                // quotes.
                const std::string first = !result.findings.empty()
                                              ? "the plug-in changed " +
                                                    findingText(result.findings.front())
                                              : outputText(result);
                // An error the plug-in's side already reported keeps its place as the message; the
                // findings are then shown only in the report.
                if (status == 0) refuseFile(&error, options.path, first);
                status = 1;
            }
            // Checked last, so a run that did not complete has the final word: its failure becomes
            // the message even when an error or finding came before.
            if (!result.completed) {
                refuseFile(&error, options.path, result.failure);
                add(report, "error", error);
                status = 1;
            }
        }
    }

    printReport(stdout, report, options.json);
    if (status != 0) printError("", error);
    return status;
}

}  // namespace

Job inspectJob() { return {"inspect", inspectPlugin}; }

CommandRun addInspectCommand(CLI::App &program) {
    // The parser holds references to these fields and fills them after this function has returned.
    // The returned function keeps a shared copy, so the record lives as long as the command can be
    // run.
    auto options = std::make_shared<InspectOptions>();
    CLI::App *command = program.add_subcommand(
        "inspect",
        "What the host sees in a plug-in file: its PE facts (any "
        "build reads any file: machine, subsystem,\n"
        "DllCharacteristics, exports, the functions imported from "
        "each DLL and where pow comes from,\n"
        "each section's flags, the version resource), the module "
        "record, the servers and tags,\n"
        "the node's panel and one evaluated sample; and what the plug-in did to its process (its "
        "output,\n"
        "the floating-point state, the locale, signal handlers, the current folder, the umask, threads\n"
        "left running). Exit 1 when the file is refused or the plug-in did any of those.");
    command->add_option("PLUGIN", options->path, "The plug-in file")->required();
    addJsonFlag(*command, options->json);
    command->add_flag("--headless", options->headless,
                      "Offer no panel service, as a render node without a user interface would");
    addRunOptions(*command, options->run);
    return [options] { return runInspect(*options); };
}

}  // namespace testhost
