/*
 * Plays the host to a plug-in: it hands out services by name, carries out the calls made through
 * them on fake nodes and panels, and logs those calls as text while recording is on. The services
 * are plain functions without a context argument, so they reach their state through the one active
 * FakeHost, which must exist before the first call and outlive the last. Ids given to the plug-in
 * are addresses of objects the host owns. One mutex guards names, calls and faults; the lists of
 * nodes, values and panels have no lock. The user methods go the other way and call the plug-in's
 * panel callbacks.
 */
#include "testhost/hosts/fake_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "testhost/hosts/host_table.h"
#include "testhost/hosts/panel_hints.h"
#include "testhost/plugin/plugin_calls.h"

namespace testhost {
namespace {

// Set by the newest FakeHost and cleared when that one is destroyed; an older host that is still
// alive does not become active again.
FakeHost *activeHost = nullptr;

// The order matters: a name's index here is the number passed to trapped for that service's table,
// so moving an entry makes the traps blame the wrong service.
const std::vector<std::string> &allServiceNames() {
    static const std::vector<std::string> names = {
        "NodeInputFuncs 3", "NodeOutputFuncs 2", "NodeFuncs",       "LW Item Info 6",
        "LW Light Info 5",  "LW Object Info 9",  "Instance Update", "LWXPanel 2",
    };
    return names;
}

std::string quoted(const char *text) { return text ? '"' + std::string(text) + '"' : "null"; }

// 17 significant digits let a double be read back exactly, so 0.1 is logged as
// 0.10000000000000001. The longest result, such as -1.7976931348623157e+308, has 24 characters and
// fits.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

FakeHost &host() { return FakeHost::active(); }

// Builds one log line, for example lookup("NodeFuncs", 1). The parts are already formatted when
// the recording test runs, so a caller that must stay cheap has to test recording() itself before
// calling.
template <typename... Parts>
void record(const char *operation, const Parts &...parts) {
    FakeHost &fake = host();
    if (!fake.recording()) return;
    std::string call = operation;
    call += '(';
    // The fold below runs left to right and clears this after the first part, so the separator
    // goes between parts and not before the first.
    bool first = true;
    ((call += (first ? "" : ", ") + std::string(parts), first = false), ...);
    call += ')';
    fake.record(std::move(call));
}

std::string name(const void *object) { return host().nameOf(object); }

// --- Service look-up -------------------------------------------------------

void *OSTREL_CALL lookupService(const char *serviceName, int32_t usage) {
    record("lookup", quoted(serviceName), std::to_string(usage));
    return const_cast<void *>(host().service(serviceName ? serviceName : ""));
}

// What the trap in a slot the host does not define logs.
template <int Service>
void trapped(int slot) {
    // The log line appears only while recording, but the fault is kept either way, so a call to an
    // undefined slot shows up even with the log off.
    record("trap", quoted(allServiceNames()[Service].c_str()), "slot " + std::to_string(slot));
    host().addFault("the plug-in called slot " + std::to_string(slot) + " of " +
                    quoted(allServiceNames()[Service].c_str()) + ", which the host leaves undefined");
}

// --- "NodeInputFuncs 3" ----------------------------------------------------

InputId OSTREL_CALL createInput(NodeId nodeId, int32_t connectionType, const char *inputName,
                                InputEventFunc onEvent) {
    record("createInput", name(nodeId), std::to_string(connectionType), quoted(inputName));
    // The id is looked up among this host's nodes before it is used, so a null or foreign id ends
    // in a null result and is never dereferenced.
    FakeNode *node = host().node(nodeId);
    if (node == nullptr) return nullptr;
    auto input = std::make_unique<FakeInput>();
    input->node = node;
    input->connectionType = connectionType;
    input->name = inputName ? inputName : "";
    input->onEvent = onEvent;
    // The name is tied to the heap address, which stays the same when the unique_ptr moves into
    // the list; that address is also the id the plug-in gets back.
    host().nameObject(input.get(), node->name + "." + input->name);
    node->inputs.push_back(std::move(input));
    return reinterpret_cast<InputId>(node->inputs.back().get());
}

// The two fakes render threads call: no lock and no naming while the log is off.
void OSTREL_CALL evaluateInput(InputId inputId, SampleAccess *sample, void *values) {
    if (host().recording()) record("evaluateInput", name(inputId), name(sample));
    // Unlike a node id, an input id is cast without a look-up, so it must be null or come from
    // createInput on a host that still exists.
    const auto *input = reinterpret_cast<const FakeInput *>(inputId);
    // An unconnected input leaves the buffer untouched, so whatever the caller put there
    // beforehand remains as its value.
    if (input == nullptr || !input->connected) return;
    // A caller with a type 2 input may pass room for a single double; copying three would write
    // past it.
    const size_t count = input->connectionType == 2 ? 1 : 3;
    std::memcpy(values, input->value, count * sizeof(double));
}

int32_t OSTREL_CALL isInputConnected(InputId inputId) {
    record("isInputConnected", name(inputId));
    const auto *input = reinterpret_cast<const FakeInput *>(inputId);
    return input != nullptr && input->connected ? 1 : 0;
}

// --- "NodeOutputFuncs 2" ---------------------------------------------------

OutputId OSTREL_CALL createOutput(NodeId nodeId, int32_t connectionType, const char *outputName) {
    record("createOutput", name(nodeId), std::to_string(connectionType), quoted(outputName));
    FakeNode *node = host().node(nodeId);
    if (node == nullptr) return nullptr;
    auto output = std::make_unique<FakeOutput>();
    output->node = node;
    output->connectionType = connectionType;
    output->name = outputName ? outputName : "";
    // The ".out." part keeps an output apart from an input of the same name: node1.Color and
    // node1.out.Color.
    host().nameObject(output.get(), node->name + ".out." + output->name);
    node->outputs.push_back(std::move(output));
    return reinterpret_cast<OutputId>(node->outputs.back().get());
}

void OSTREL_CALL setOutputValue(NodeValue valueId, const void *values) {
    auto *value = reinterpret_cast<FakeValue *>(valueId);
    // Three doubles are read whatever the output's connection type, and before the null check on
    // the id, so the plug-in must always pass three.
    double delivered[3];
    std::memcpy(delivered, values, sizeof delivered);
    if (host().recording()) {
        record("setOutputValue", name(valueId), number(delivered[0]), number(delivered[1]),
               number(delivered[2]));
    }
    if (value == nullptr) return;
    std::memcpy(value->value, delivered, sizeof delivered);
    // Records that a delivery took place, which the numbers alone cannot show when they are 0, 0,
    // 0.
    value->set = true;
}

// --- "NodeFuncs" -----------------------------------------------------------

const char *OSTREL_CALL nodeTitle(NodeId nodeId) {
    record("nodeTitle", name(nodeId));
    FakeNode *node = host().node(nodeId);
    // The pointer leads into the node's own title string, so it holds only until that title
    // changes or the node goes away.
    return node ? node->title.c_str() : nullptr;
}

void OSTREL_CALL refreshNode(NodeId nodeId) { record("refreshNode", name(nodeId)); }

// --- "Instance Update" -----------------------------------------------------

void OSTREL_CALL instanceUpdate(const char *className, Instance instance) {
    record("instanceUpdate", quoted(className), name(instance));
}

// --- "LWXPanel 2" ----------------------------------------------------------

PanelId OSTREL_CALL createPanel(int32_t kind, const PanelControlRow *controls) {
    record("createPanel", std::to_string(kind));
    // The failed attempt is already in the log, but no panel is added, so the next successful one
    // still takes the next number in its name.
    if (host().panelCreationFails) return nullptr;
    FakePanel *panel = host().newPanel();
    panel->kind = kind;
    panel->controls = controls;
    return reinterpret_cast<PanelId>(panel);
}

// The panel refers to its instance, so the instance must still be there, and
// still name this panel, while the panel is destroyed; reading it here lets
// AddressSanitizer see an instance freed too early.
void OSTREL_CALL destroyPanel(PanelId id) {
    FakePanel *panel = host().panel(id);
    PanelId held = nullptr;
    // The panel id is read from the first bytes of the instance, so this check relies on the
    // plug-in's instance beginning with its panel handle.
    if (panel != nullptr && panel->viewed != nullptr) std::memcpy(&held, panel->viewed, sizeof held);
    record("destroyPanel", name(id), held == id ? "instance holds it" : "instance does not hold it");
    // The panel is marked and not erased: its address cannot be reused for a new panel, later
    // calls with its id still find it, and panel numbers stay unique.
    if (panel != nullptr) panel->destroyed = true;
}

void OSTREL_CALL describePanel(PanelId id, const PanelDataRow *data, PanelGetFunc get, PanelSetFunc set) {
    record("describePanel", name(id));
    if (FakePanel *panel = host().panel(id)) {
        panel->data = data;
        panel->get = get;
        panel->set = set;
    }
}

void OSTREL_CALL hintPanel(PanelId id, uint32_t hintId, const uintptr_t *hints) {
    record("hintPanel", name(id), std::to_string(hintId));
    FakePanel *panel = host().panel(id);
    if (panel == nullptr || hints == nullptr) return;
    panel->hints.clear();
    // Each tag is followed by a fixed number of argument words, so a tag with two arguments at
    // word 0 puts the next tag at word 3. The limit of 64 ends the walk when a list has no
    // terminating zero.
    for (size_t at = 0; at < 64;) {
        const uintptr_t tag = hints[at];
        // Stored before it is examined, so the terminating zero or an unknown tag is the last word
        // kept, and userChange can walk the copy by its size.
        panel->hints.push_back(tag);
        if (tag == 0) return;
        const size_t arguments = hintArguments(tag);
        if (arguments == SIZE_MAX) {
            record("hintPanel: unknown hint tag", std::to_string(tag));
            return;
        }
        panel->hints.insert(panel->hints.end(), hints + at + 1, hints + at + 1 + arguments);
        at += 1 + arguments;
    }
    record("hintPanel: list not terminated");
}

void *OSTREL_CALL getPanelData(PanelId id, uint32_t dataId) {
    record("getPanelData", name(id), std::to_string(dataId));
    FakePanel *panel = host().panel(id);
    if (panel == nullptr) return nullptr;
    // Uses find and not the index operator, so asking for an id that was never set gives null
    // without adding an entry for it.
    auto found = panel->dataById.find(dataId);
    return found == panel->dataById.end() ? nullptr : found->second;
}

void OSTREL_CALL setPanelData(PanelId id, uint32_t dataId, void *data) {
    record("setPanelData", name(id), std::to_string(dataId), name(data));
    if (FakePanel *panel = host().panel(id)) panel->dataById[dataId] = data;
}

void OSTREL_CALL viewInstance(PanelId id, Instance instance) {
    record("viewInstance", name(id), name(instance));
    // This instance is what the get and set callbacks receive later, and what destroyPanel and the
    // host's destructor read, so it must stay alive until the panel is destroyed.
    if (FakePanel *panel = host().panel(id)) panel->viewed = instance;
}

void OSTREL_CALL refreshPanel(PanelId id) { record("refreshPanel", name(id)); }

// --- The tables ----------------------------------------------------------------

const HostTable<NodeInputFuncs> inputTable = [] {
    auto table = HostTable<NodeInputFuncs>::withTraps<trapped<0>>();
    table.record.createInput = createInput;
    table.record.evaluateInput = evaluateInput;
    table.record.isInputConnected = isInputConnected;
    return table;
}();

const HostTable<NodeOutputFuncs> outputTable = [] {
    auto table = HostTable<NodeOutputFuncs>::withTraps<trapped<1>>();
    table.record.createOutput = createOutput;
    table.record.setOutputValue = setOutputValue;
    return table;
}();

const HostTable<NodeFuncs> nodeTable = [] {
    auto table = HostTable<NodeFuncs>::withTraps<trapped<2>>();
    table.record.nodeTitle = nodeTitle;
    table.record.refreshNode = refreshNode;
    return table;
}();

// These three services can be looked up and held, but all their slots remain traps, so calling one
// is reported as a fault.
const HostTable<UncalledService> itemInfoTable = HostTable<UncalledService>::withTraps<trapped<3>>();
const HostTable<UncalledService> lightInfoTable = HostTable<UncalledService>::withTraps<trapped<4>>();
const HostTable<UncalledService> objectInfoTable = HostTable<UncalledService>::withTraps<trapped<5>>();

const HostTable<PanelFuncs> panelTable = [] {
    // The index is 7 because 6 belongs to "Instance Update", which is a bare function and has no
    // slots to trap.
    auto table = HostTable<PanelFuncs>::withTraps<trapped<7>>();
    table.record.createPanel = createPanel;
    table.record.destroyPanel = destroyPanel;
    table.record.describePanel = describePanel;
    table.record.hintPanel = hintPanel;
    table.record.getPanelData = getPanelData;
    table.record.setPanelData = setPanelData;
    table.record.viewInstance = viewInstance;
    table.record.refreshPanel = refreshPanel;
    return table;
}();

}  // namespace

// --- FakeNode, FakeSample ----------------------------------------------------

FakeInput *FakeNode::input(const std::string &inputName) const {
    for (const auto &input : inputs) {
        if (input->name == inputName) return input.get();
    }
    return nullptr;
}

FakeSample::FakeSample(bool gateOpen) {
    // The filler makes every byte outside the gate pointer a recognizable nonzero value, so code
    // that reads another field does not get a harmless-looking zero.
    std::memset(bytes, 0xA5, sizeof bytes);
    const void *gate = gateOpen ? static_cast<const void *>(this) : nullptr;
    std::memcpy(bytes + GatePointerOffset, &gate, sizeof gate);
}

// --- FakeHost ------------------------------------------------------------------

FakeHost::FakeHost() {
    activeHost = this;
    // The fixed name keeps null the same in every log, since the text %p gives for null differs
    // between platforms.
    names_[nullptr] = "null";
}

// A host keeps every panel it created until the plug-in destroys it, and may
// redraw it at any time, reading its values through the plug-in's get callback
// from the instance it views. So does this one, once more, as it goes: a panel
// left behind on a freed instance reads freed memory here, which
// AddressSanitizer reports.
FakeHost::~FakeHost() {
    for (const auto &panel : panels_) {
        // Abandoned panels are skipped because their instances are already gone and
        // abandonLivePanels has reported them; the others need both a callback and an instance to
        // read.
        if (panel->destroyed || panel->abandoned || panel->get == nullptr || panel->viewed == nullptr)
            continue;
        const PluginCallMark mark(PluginCall::Panel);
        for (uint32_t valueId : {ColorValueId, GammaValueId}) panel->get(panel->viewed, valueId);
    }
    // Cleared only after the loop, because a get callback may call a host service, and that aborts
    // without an active host.
    if (activeHost == this) activeHost = nullptr;
}

// Aborts because the services need a host even to log a complaint; with none active there is
// nowhere to record the fault.
FakeHost &FakeHost::active() {
    if (activeHost == nullptr) {
        std::fprintf(stderr, "a host service was called with no FakeHost active\n");
        std::abort();
    }
    return *activeHost;
}

ServiceLookup FakeHost::lookup() const { return lookupService; }

// Affects later look-ups only: a table the plug-in already holds keeps working.
void FakeHost::removeService(const std::string &serviceName) { removed_.insert(serviceName); }
void FakeHost::offerService(const std::string &serviceName) { removed_.erase(serviceName); }

const void *FakeHost::service(const std::string &serviceName) const {
    // Tested first so that a removal also hides "Instance Update", which returns before the tables
    // are searched.
    if (removed_.count(serviceName) != 0) return nullptr;
    // "Instance Update" is a function, not a table.
    if (serviceName == "Instance Update") return reinterpret_cast<const void *>(instanceUpdate);
    const std::pair<const char *, const void *> tables[] = {
        {"NodeInputFuncs 3", inputTable.get()},
        {"NodeOutputFuncs 2", outputTable.get()},
        {"NodeFuncs", nodeTable.get()},
        {"LW Item Info 6", itemInfoTable.get()},
        {"LW Light Info 5", lightInfoTable.get()},
        {"LW Object Info 9", objectInfoTable.get()},
        {"LWXPanel 2", panelTable.get()},
    };
    for (const auto &[offered, table] : tables) {
        if (serviceName == offered) return table;
    }
    return nullptr;
}

FakeNode *FakeHost::addNode(const std::string &title) {
    auto node = std::make_unique<FakeNode>();
    // Numbering starts at 1 and uses the size before the node is added; addValue and newPanel read
    // the size after adding, which gives the same numbering.
    node->name = "node" + std::to_string(nodes_.size() + 1);
    node->title = title;
    nameObject(node.get(), node->name);
    nodes_.push_back(std::move(node));
    // The list holds pointers, so adding more nodes does not move this one; the address stays
    // valid as long as the host keeps the node.
    return nodes_.back().get();
}

FakeValue *FakeHost::addValue() {
    values_.push_back(std::make_unique<FakeValue>());
    nameObject(values_.back().get(), "value" + std::to_string(values_.size()));
    return values_.back().get();
}

FakePanel *FakeHost::newPanel() {
    panels_.push_back(std::make_unique<FakePanel>());
    nameObject(panels_.back().get(), "panel" + std::to_string(panels_.size()));
    return panels_.back().get();
}

void FakeHost::nameObject(const void *object, const std::string &objectName) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_[object] = objectName;
}

std::string FakeHost::nameOf(const void *object) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = names_.find(object);
    if (found != names_.end()) return found->second;
    // An object nobody named is shown by its address, which can differ from run to run, so a log
    // compared with fixed text needs its objects named first.
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

// Compares addresses and never reads through the id, so a stale or invented id gives null.
// Destroyed panels are still found.
FakePanel *FakeHost::panel(PanelId id) const {
    for (const auto &panel : panels_) {
        if (reinterpret_cast<PanelId>(panel.get()) == id) return panel.get();
    }
    return nullptr;
}

FakeNode *FakeHost::node(NodeId id) const {
    for (const auto &node : nodes_) {
        if (reinterpret_cast<NodeId>(node.get()) == id) return node.get();
    }
    return nullptr;
}

void FakeHost::record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> FakeHost::calls() const {
    // The copy is made under the lock, so the caller can go through it while other threads keep
    // adding calls.
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void FakeHost::addFault(std::string fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(std::move(fault));
}

std::vector<std::string> FakeHost::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

void FakeHost::abandonLivePanels() {
    for (const auto &panel : panels_) {
        // Skipping panels already marked means a second call does not report the same panel again.
        if (panel->destroyed || panel->abandoned) continue;
        panel->abandoned = true;
        // nameOf releases the mutex before addFault takes it; calling nameOf with the lock held
        // would deadlock, as std::mutex is not recursive.
        addFault("the plug-in destroyed its instances but left " + nameOf(panel.get()) + " alive");
    }
}

std::vector<std::string> FakeHost::takeCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reads and empties the log under one lock, so a call recorded by another thread lands either
    // in this result or in the next, and is not lost in between.
    return std::exchange(calls_, {});
}

void *FakeHost::userGet(PanelId id, uint32_t valueId) const {
    FakePanel *fake = panel(id);
    const PluginCallMark mark(PluginCall::Panel);
    // Null can mean an unknown panel, a panel without a get callback, or a null answer from the
    // plug-in itself.
    return fake && fake->get ? fake->get(fake->viewed, valueId) : nullptr;
}

int32_t FakeHost::userSet(PanelId id, uint32_t valueId, const double *values) const {
    FakePanel *fake = panel(id);
    const PluginCallMark mark(PluginCall::Panel);
    // The callback's type takes a non-const pointer, hence the cast. The -1 stands for no panel or
    // no set callback, though a plug-in could return the same number.
    return fake && fake->set ? fake->set(fake->viewed, valueId, const_cast<double *>(values)) : -1;
}

// The host finds the change callback in the hints: the word after its tag.
void FakeHost::userChange(PanelId id, int32_t eventKind) const {
    FakePanel *fake = panel(id);
    if (fake == nullptr) return;
    // Steps from tag to tag over their arguments: with a one-argument tag at word 0, the next is
    // read at word 2. The bound guarantees that the word after the tag exists and stops at a final
    // zero.
    for (size_t at = 0; at + 1 < fake->hints.size(); at += 1 + hintArguments(fake->hints[at])) {
        if (fake->hints[at] == ChangeCallbackHint) {
            const PluginCallMark mark(PluginCall::Panel);
            reinterpret_cast<PanelChangeFunc>(fake->hints[at + 1])(id, 0, 0, eventKind);
            return;
        }
        // For an unknown tag the step would be 1 + SIZE_MAX, which wraps to 0, and the loop would
        // stay on the same word forever.
        if (hintArguments(fake->hints[at]) == SIZE_MAX) return;
    }
}

}  // namespace testhost
