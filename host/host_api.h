// The host's side of the plug-in interface: handles, the service look-up, the
// service tables the plug-in calls, the records the host hands in and the
// records the host reads in the plug-in's memory.
//
// The host addresses its tables by position. Each table below is a row of
// pointer-sized slots counted from 0; slots the plug-in never touches are
// declared as `unusedN` so that every named slot sits at its position. All
// integers are 32 bits wide in both builds; pointers and handles are 32 or 64
// bits wide. The static_asserts at the end pin every layout for both builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/platform.h"

extern "C" {

// Opaque handles. The host hands them out or expects them back; the plug-in
// never looks inside them, and null means "none".
typedef struct HostNode *NodeId;
typedef struct HostInput *InputId;
typedef struct HostOutput *OutputId;
typedef struct HostPanel *PanelId;
typedef struct HostValue *NodeValue;

// What the host keeps for a node: the plug-in's own instance record, which the
// host passes back to every call for that node.
typedef void *Instance;

// Results of both activation functions.
enum ActivateResult : int32_t {
    ActivateOk = 0,
    ActivateWrongVersion = 1,
    ActivateMissingService = 2,
    ActivateNoLocal = 3,
};

// Returns the service registered under `name`, or null when the host has none.
// The plug-in always passes usage 0.
typedef void *(OSTREL_CALL *ServiceLookup)(const char *name, int32_t usage);

// --- Records the host hands in -------------------------------------------

// One sample being rendered. Opaque to the plug-in but for `gatePointer`,
// which the plug-in only tests against null; the record is passed on to
// `evaluateInput` untouched. The host's record is larger than this prefix.
inline constexpr std::size_t GatePointerOffset = sizeof(void *) == 8 ? 336 : 332;
struct SampleAccess {
    unsigned char hostFields[GatePointerOffset];
    const void *gatePointer;
};

// One row of a block-identifier table. The identifier packs four characters,
// the first in the most significant byte; 0 ends a table.
struct BlockIdent {
    uint32_t id;
    const char *token;
};

// Scene-data reader, valid for one `loadInstance` call. `context` is the
// first argument of every operation.
struct LoadState {
    const void *unused0;
    void *context;
    const void *unused2, *unused3, *unused4, *unused5, *unused6, *unused7, *unused8;
    // Fills up to `count` floats from the entered block; returns how many.
    int32_t(OSTREL_CALL *readFloats)(void *context, float *values, int32_t count);
    const void *unused10, *unused11;
    // Enters the next block whose identifier is a row of `table` (terminating
    // row included) and returns that identifier; 0 when none is left.
    uint32_t(OSTREL_CALL *findBlock)(void *context, const BlockIdent *table);
    // Leaves the block the last `findBlock` entered.
    void(OSTREL_CALL *endBlock)(void *context);
};

// Scene-data writer, valid for one `saveInstance` call.
struct SaveState {
    const void *unused0;
    void *context;
    const void *unused2, *unused3, *unused4, *unused5, *unused6, *unused7, *unused8;
    // Takes the values before it returns.
    void(OSTREL_CALL *writeFloats)(void *context, const float *values, int32_t count);
    const void *unused10, *unused11;
    // Opens a block under the row's identifier and token. The host may keep the
    // row's address, so it must be a row of a table that lives with the module.
    void(OSTREL_CALL *beginBlock)(void *context, const BlockIdent *row, int32_t leaf);
    void(OSTREL_CALL *endBlock)(void *context);
};

// --- Callbacks the plug-in hands to the host -----------------------------

// Called by the host for an event at one of a node's inputs; `instance` is the
// record that `createInstance` returned for that node. Returns 1.
typedef int32_t(OSTREL_CALL *InputEventFunc)(Instance instance, void *unused, int32_t eventType,
                                             int32_t unusedInt);

// --- Services the plug-in looks up ---------------------------------------

// "NodeInputFuncs 3".
struct NodeInputFuncs {
    InputId(OSTREL_CALL *createInput)(NodeId node, int32_t connectionType, const char *name,
                                      InputEventFunc onEvent);
    const void *unused1;
    // A connected input overwrites `values` (one double for connection type 2,
    // three for types 1 and 3); an unconnected one leaves it as it was.
    void(OSTREL_CALL *evaluateInput)(InputId input, SampleAccess *sample, void *values);
    // Nonzero while the input has a connection.
    int32_t(OSTREL_CALL *isInputConnected)(InputId input);
};

// "NodeOutputFuncs 2".
struct NodeOutputFuncs {
    OutputId(OSTREL_CALL *createOutput)(NodeId node, int32_t connectionType, const char *name);
    const void *unused1;
    // Copies the values during the call.
    void(OSTREL_CALL *setOutputValue)(NodeValue value, const void *values);
};

// "NodeFuncs".
struct NodeFuncs {
    // The node's title; the text stays valid, the plug-in keeps no copy.
    const char *(OSTREL_CALL *nodeTitle)(NodeId node);
    const void *unused1, *unused2, *unused3, *unused4, *unused5;
    void(OSTREL_CALL *refreshNode)(NodeId node);
};

// "Instance Update": the service is itself a function. Tells the host that the
// data of `instance`, a server of class `className`, changed.
typedef void(OSTREL_CALL *InstanceUpdateFunc)(const char *className, Instance instance);

// One row of a panel's control table or data table; id 0 ends a table.
struct PanelControlRow {
    uint32_t id;
    const char *label;
    const char *kind;
};
struct PanelDataRow {
    uint32_t id;
    const char *name;
    const char *kind;
};

// Panel callbacks. `panelGet` returns the value's first double inside the
// instance, or null; `panelSet` reads the value during the call.
typedef void *(OSTREL_CALL *PanelGetFunc)(Instance instance, uint32_t valueId);
typedef int32_t(OSTREL_CALL *PanelSetFunc)(Instance instance, uint32_t valueId, void *value);
typedef void(OSTREL_CALL *PanelChangeFunc)(PanelId panel, uint32_t unused1, uint32_t unused2,
                                           int32_t eventKind);

// "LWXPanel 2".
struct PanelFuncs {
    const void *unused0, *unused1;
    // A new panel, or null on failure.
    PanelId(OSTREL_CALL *createPanel)(int32_t kind, const PanelControlRow *controls);
    void(OSTREL_CALL *destroyPanel)(PanelId panel);
    void(OSTREL_CALL *describePanel)(PanelId panel, const PanelDataRow *data, PanelGetFunc get,
                                     PanelSetFunc set);
    // Takes what it needs from the list during the call.
    void(OSTREL_CALL *hintPanel)(PanelId panel, uint32_t id, const uintptr_t *hints);
    // Returns what `setPanelData` stored under `id`.
    void *(OSTREL_CALL *getPanelData)(PanelId panel, uint32_t id);
    void(OSTREL_CALL *setPanelData)(PanelId panel, uint32_t id, void *data);
    const void *unused8, *unused9;
    // From now on the host passes `instance` to the panel's get and set callbacks.
    void(OSTREL_CALL *viewInstance)(PanelId panel, Instance instance);
    void(OSTREL_CALL *refreshPanel)(PanelId panel);
};

// --- Tables the host hands to node-handler activation --------------------

struct InstanceTable {
    ServiceLookup lookup;  // the host's own slot; the plug-in stores the look-up here
    Instance(OSTREL_CALL *create)(void *unused, NodeId node, const char **error);
    void(OSTREL_CALL *destroy)(Instance instance);
    const char *(OSTREL_CALL *copy)(Instance target, Instance source);
    const char *(OSTREL_CALL *load)(Instance instance, const LoadState *state);
    const char *(OSTREL_CALL *save)(Instance instance, const SaveState *state);
};

struct NotifyTable {
    void *(OSTREL_CALL *first)(void *unused, int32_t unusedInt);
    void(OSTREL_CALL *second)(void *unused);
    void *(OSTREL_CALL *third)(void *unused, int32_t unusedInt, double unusedDouble);
};

// Called for every sample; sets the node's output through `setOutputValue`.
typedef void(OSTREL_CALL *EvaluateFunc)(Instance instance, SampleAccess *sample, void *unused,
                                        NodeValue value);

struct NodeHandlerLocal {
    InstanceTable *instance;
    const void *unused1;
    NotifyTable *notify;
    EvaluateFunc evaluate;
};

// The record the host hands to interface activation.
struct NodeInterfaceLocal {
    Instance instance;
    PanelId panel;
    const void *unused2;
    const void *unused3;
};

// --- Records the host reads in the plug-in's memory ----------------------

// The activation function of a server: `local` is the class's record
// (NodeHandlerLocal or NodeInterfaceLocal); `serverData` is not read.
typedef int32_t(OSTREL_CALL *ActivateFunc)(int32_t version, ServiceLookup lookup, void *local,
                                           void *serverData);

// Kind in the high 16 bits, language in the low 16 bits.
struct ServerTag {
    const char *text;
    uint32_t code;
};

// One row of the server table; the row of four nulls ends it.
struct ServerEntry {
    const char *className;
    const char *serverName;
    ActivateFunc activate;
    const ServerTag *tags;
};

typedef uintptr_t(OSTREL_CALL *StartupFunc)(void);
typedef void(OSTREL_CALL *ShutdownFunc)(uintptr_t startupValue);

// The record exported as `_mod_descrip`.
struct ModuleRecord {
    uint32_t syncWord;
    uint32_t systemVersion;
    uint32_t machineCode;
    StartupFunc startup;
    ShutdownFunc shutdown;
    const ServerEntry *servers;
};

}  // extern "C"

// --- Layouts, pinned for both builds -------------------------------------

namespace host_layout {
inline constexpr bool wide = sizeof(void *) == 8;
static_assert(sizeof(void *) == 4 || sizeof(void *) == 8);
static_assert(sizeof(int32_t) == 4 && sizeof(double) == 8 && sizeof(float) == 4);

constexpr std::size_t slot(std::size_t n) { return n * sizeof(void *); }

static_assert(offsetof(ModuleRecord, syncWord) == 0);
static_assert(offsetof(ModuleRecord, systemVersion) == 4);
static_assert(offsetof(ModuleRecord, machineCode) == 8);
static_assert(offsetof(ModuleRecord, startup) == (wide ? 16 : 12));
static_assert(offsetof(ModuleRecord, shutdown) == (wide ? 24 : 16));
static_assert(offsetof(ModuleRecord, servers) == (wide ? 32 : 20));
static_assert(sizeof(ModuleRecord) == (wide ? 40 : 24));

static_assert(offsetof(ServerEntry, className) == slot(0));
static_assert(offsetof(ServerEntry, serverName) == slot(1));
static_assert(offsetof(ServerEntry, activate) == slot(2));
static_assert(offsetof(ServerEntry, tags) == slot(3));
static_assert(sizeof(ServerEntry) == (wide ? 32 : 16));

static_assert(offsetof(ServerTag, text) == 0);
static_assert(offsetof(ServerTag, code) == (wide ? 8 : 4));
static_assert(sizeof(ServerTag) == (wide ? 16 : 8));

static_assert(offsetof(BlockIdent, id) == 0);
static_assert(offsetof(BlockIdent, token) == (wide ? 8 : 4));
static_assert(sizeof(BlockIdent) == (wide ? 16 : 8));

static_assert(offsetof(PanelControlRow, id) == 0);
static_assert(offsetof(PanelControlRow, label) == (wide ? 8 : 4));
static_assert(offsetof(PanelControlRow, kind) == (wide ? 16 : 8));
static_assert(sizeof(PanelControlRow) == (wide ? 24 : 12));
static_assert(offsetof(PanelDataRow, id) == 0);
static_assert(offsetof(PanelDataRow, name) == (wide ? 8 : 4));
static_assert(offsetof(PanelDataRow, kind) == (wide ? 16 : 8));
static_assert(sizeof(PanelDataRow) == (wide ? 24 : 12));

static_assert(offsetof(SampleAccess, gatePointer) == (wide ? 336 : 332));

static_assert(offsetof(NodeInputFuncs, createInput) == slot(0));
static_assert(offsetof(NodeInputFuncs, evaluateInput) == slot(2));
static_assert(offsetof(NodeInputFuncs, isInputConnected) == slot(3));
static_assert(offsetof(NodeOutputFuncs, createOutput) == slot(0));
static_assert(offsetof(NodeOutputFuncs, setOutputValue) == slot(2));
static_assert(offsetof(NodeFuncs, nodeTitle) == slot(0));
static_assert(offsetof(NodeFuncs, refreshNode) == slot(6));
static_assert(offsetof(PanelFuncs, createPanel) == slot(2));
static_assert(offsetof(PanelFuncs, destroyPanel) == slot(3));
static_assert(offsetof(PanelFuncs, describePanel) == slot(4));
static_assert(offsetof(PanelFuncs, hintPanel) == slot(5));
static_assert(offsetof(PanelFuncs, getPanelData) == slot(6));
static_assert(offsetof(PanelFuncs, setPanelData) == slot(7));
static_assert(offsetof(PanelFuncs, viewInstance) == slot(10));
static_assert(offsetof(PanelFuncs, refreshPanel) == slot(11));

static_assert(offsetof(LoadState, context) == slot(1));
static_assert(offsetof(LoadState, readFloats) == slot(9));
static_assert(offsetof(LoadState, findBlock) == slot(12));
static_assert(offsetof(LoadState, endBlock) == slot(13));
static_assert(offsetof(SaveState, context) == slot(1));
static_assert(offsetof(SaveState, writeFloats) == slot(9));
static_assert(offsetof(SaveState, beginBlock) == slot(12));
static_assert(offsetof(SaveState, endBlock) == slot(13));

static_assert(offsetof(InstanceTable, lookup) == slot(0));
static_assert(offsetof(InstanceTable, create) == slot(1));
static_assert(offsetof(InstanceTable, destroy) == slot(2));
static_assert(offsetof(InstanceTable, copy) == slot(3));
static_assert(offsetof(InstanceTable, load) == slot(4));
static_assert(offsetof(InstanceTable, save) == slot(5));
static_assert(offsetof(NotifyTable, first) == slot(0));
static_assert(offsetof(NotifyTable, second) == slot(1));
static_assert(offsetof(NotifyTable, third) == slot(2));
static_assert(offsetof(NodeHandlerLocal, instance) == slot(0));
static_assert(offsetof(NodeHandlerLocal, notify) == slot(2));
static_assert(offsetof(NodeHandlerLocal, evaluate) == slot(3));
static_assert(offsetof(NodeInterfaceLocal, instance) == slot(0));
static_assert(offsetof(NodeInterfaceLocal, panel) == slot(1));
static_assert(offsetof(NodeInterfaceLocal, unused2) == slot(2));
static_assert(offsetof(NodeInterfaceLocal, unused3) == slot(3));
}  // namespace host_layout
