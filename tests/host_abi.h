// The host's side of the binary interface, as the host itself is built: the
// records it reads in the plug-in and hands to it, the services it offers,
// and the convention it calls and is called with. It is written apart from
// host/host_api.h, the plug-in's own view of the same interface, and shares
// nothing with it: tests/host_abi_test.cpp drives the plug-in through these
// declarations alone, and tests/host_api_pin.cpp holds the plug-in's header
// to them, so that a change to that header which the real host would not
// follow fails a test instead of passing on both sides of the interface.
//
// Handles are the host's own pointers, opaque here as to the plug-in. The
// host addresses every table by position, a slot the size of a pointer each;
// the static_asserts at the end pin each record's size and offsets, as
// numbers, for the 32-bit and the 64-bit layout.
#pragma once

#include <cstddef>
#include <cstdint>

// The host calls the plug-in, and is called back, with the C convention of
// the platform: on 32-bit Windows cdecl, where the caller pops the arguments
// (a plug-in whose functions pop them itself leaves the host's stack short).
#if defined(_WIN32) && !defined(_WIN64)
#define HOST_ABI_CALL __cdecl
#else
#define HOST_ABI_CALL
#endif

namespace host_abi {

inline constexpr uint32_t SyncWord = 0x04121994;
inline constexpr int32_t HandlerVersion = 3;
inline constexpr int32_t InterfaceVersion = 3;

// The services the host offers under these names.
inline constexpr char InputServiceName[] = "NodeInputFuncs 3";
inline constexpr char OutputServiceName[] = "NodeOutputFuncs 2";
inline constexpr char NodeServiceName[] = "NodeFuncs";
inline constexpr char ItemInfoName[] = "LW Item Info 6";
inline constexpr char LightInfoName[] = "LW Light Info 5";
inline constexpr char ObjectInfoName[] = "LW Object Info 9";
inline constexpr char InstanceUpdateName[] = "Instance Update";
inline constexpr char PanelServiceName[] = "LWXPanel 2";

using Lookup = void *(HOST_ABI_CALL *)(const char *name, int32_t usage);

// --- What the host reads in the plug-in: the exported module record --------

using Startup = uintptr_t(HOST_ABI_CALL *)();
using Shutdown = void(HOST_ABI_CALL *)(uintptr_t startupValue);
// `local` is the class's activation record below.
using Activate = int32_t(HOST_ABI_CALL *)(int32_t version, Lookup lookup, void *local, void *serverData);

struct Tag {
    const char *text;
    uint32_t code;
};
// A row of four nulls ends the table.
struct Server {
    const char *className;
    const char *serverName;
    Activate activate;
    const Tag *tags;
};
struct Module {
    uint32_t syncWord;
    uint32_t systemVersion;
    uint32_t machineCode;
    Startup startup;
    Shutdown shutdown;
    const Server *servers;
};

// --- Records the host hands in ------------------------------------------------

// One sample: host fields, then the gate pointer, then more host fields. The
// plug-in tests only the gate against null.
inline constexpr std::size_t GateOffset = sizeof(void *) == 8 ? 336 : 332;
struct Sample {
    unsigned char fields[GateOffset];
    const void *gate;
    unsigned char moreFields[64];
};

struct BlockRow {
    uint32_t id;  // four characters, the first in the most significant byte; 0 ends a table
    const char *token;
};

// The scene reader of one load and the writer of one save; `context` is
// their first argument.
struct LoadState {
    const void *slot0;
    void *context;
    const void *slots2To8[7];
    int32_t(HOST_ABI_CALL *readFloats)(void *context, float *values, int32_t count);
    const void *slots10To11[2];
    uint32_t(HOST_ABI_CALL *findBlock)(void *context, const BlockRow *table);
    void(HOST_ABI_CALL *endBlock)(void *context);
};
struct SaveState {
    const void *slot0;
    void *context;
    const void *slots2To8[7];
    void(HOST_ABI_CALL *writeFloats)(void *context, const float *values, int32_t count);
    const void *slots10To11[2];
    void(HOST_ABI_CALL *beginBlock)(void *context, const BlockRow *row, int32_t leaf);
    void(HOST_ABI_CALL *endBlock)(void *context);
};

// --- What node-handler activation fills in the host's records ---------------

using Create = void *(HOST_ABI_CALL *)(void *unused, void *node, const char **error);
using Destroy = void(HOST_ABI_CALL *)(void *instance);
using Copy = const char *(HOST_ABI_CALL *)(void *target, void *source);
using Load = const char *(HOST_ABI_CALL *)(void *instance, const LoadState *state);
using Save = const char *(HOST_ABI_CALL *)(void *instance, const SaveState *state);
using Evaluate = void(HOST_ABI_CALL *)(void *instance, Sample *sample, void *unused, void *value);

struct InstanceTable {
    Lookup lookup;  // the host's own
    Create create;
    Destroy destroy;
    Copy copy;
    Load load;
    Save save;
};
struct NotifyTable {
    void *(HOST_ABI_CALL *first)(void *unused, int32_t unusedInt);
    void(HOST_ABI_CALL *second)(void *unused);
    void *(HOST_ABI_CALL *third)(void *unused, int32_t unusedInt, double unusedDouble);
};
struct HandlerLocal {
    InstanceTable *instances;
    const void *slot1;
    NotifyTable *notify;
    Evaluate evaluate;
};
// Interface activation: the host puts the instance in slot 0 and reads the
// panel from slot 1.
struct InterfaceLocal {
    void *instance;
    void *panel;
    const void *slot2;
    const void *slot3;
};

// --- The services ---------------------------------------------------------------

using InputEvent = int32_t(HOST_ABI_CALL *)(void *instance, void *unused, int32_t eventType,
                                            int32_t unusedInt);
struct InputService {
    void *(HOST_ABI_CALL *createInput)(void *node, int32_t connectionType, const char *name,
                                       InputEvent onEvent);
    const void *slot1;
    // Writes one double (type 2) or three (types 1 and 3) while connected.
    void(HOST_ABI_CALL *evaluateInput)(void *input, Sample *sample, void *values);
    int32_t(HOST_ABI_CALL *isConnected)(void *input);
};
struct OutputService {
    void *(HOST_ABI_CALL *createOutput)(void *node, int32_t connectionType, const char *name);
    const void *slot1;
    void(HOST_ABI_CALL *setOutputValue)(void *value, const void *values);
};
struct NodeService {
    const char *(HOST_ABI_CALL *title)(void *node);
    const void *slots1To5[5];
    void(HOST_ABI_CALL *refresh)(void *node);
};
// The service is the function itself.
using InstanceUpdate = void(HOST_ABI_CALL *)(const char *className, void *instance);

struct PanelRow {
    uint32_t id;  // 0 ends a table
    const char *name;
    const char *kind;
};
using PanelGet = void *(HOST_ABI_CALL *)(void *instance, uint32_t valueId);
using PanelSet = int32_t(HOST_ABI_CALL *)(void *instance, uint32_t valueId, void *value);
using PanelChange = void(HOST_ABI_CALL *)(void *panel, uint32_t unused1, uint32_t unused2,
                                          int32_t eventKind);
struct PanelService {
    const void *slots0To1[2];
    void *(HOST_ABI_CALL *create)(int32_t kind, const PanelRow *controls);
    void(HOST_ABI_CALL *destroy)(void *panel);
    void(HOST_ABI_CALL *describe)(void *panel, const PanelRow *data, PanelGet get, PanelSet set);
    void(HOST_ABI_CALL *hint)(void *panel, uint32_t id, const uintptr_t *hints);
    void *(HOST_ABI_CALL *getData)(void *panel, uint32_t id);
    void(HOST_ABI_CALL *setData)(void *panel, uint32_t id, void *data);
    const void *slots8To9[2];
    void(HOST_ABI_CALL *view)(void *panel, void *instance);
    void(HOST_ABI_CALL *refresh)(void *panel);
};

// --- The layouts, as numbers ---------------------------------------------------

inline constexpr bool Wide = sizeof(void *) == 8;
static_assert(sizeof(void *) == 4 || sizeof(void *) == 8);
static_assert(sizeof(float) == 4 && sizeof(double) == 8);
constexpr std::size_t slot(std::size_t n) { return n * (Wide ? 8 : 4); }

static_assert(offsetof(Module, syncWord) == 0 && offsetof(Module, systemVersion) == 4);
static_assert(offsetof(Module, machineCode) == 8);
static_assert(offsetof(Module, startup) == (Wide ? 16 : 12));
static_assert(offsetof(Module, shutdown) == (Wide ? 24 : 16));
static_assert(offsetof(Module, servers) == (Wide ? 32 : 20));
static_assert(sizeof(Module) == (Wide ? 40 : 24));
static_assert(offsetof(Server, className) == slot(0) && offsetof(Server, serverName) == slot(1));
static_assert(offsetof(Server, activate) == slot(2) && offsetof(Server, tags) == slot(3));
static_assert(sizeof(Server) == (Wide ? 32 : 16));
static_assert(offsetof(Tag, text) == 0 && offsetof(Tag, code) == (Wide ? 8 : 4));
static_assert(sizeof(Tag) == (Wide ? 16 : 8));

static_assert(offsetof(Sample, gate) == (Wide ? 336 : 332));
static_assert(offsetof(BlockRow, id) == 0 && offsetof(BlockRow, token) == (Wide ? 8 : 4));
static_assert(sizeof(BlockRow) == (Wide ? 16 : 8));
static_assert(offsetof(LoadState, context) == slot(1) && offsetof(LoadState, readFloats) == slot(9));
static_assert(offsetof(LoadState, findBlock) == slot(12) && offsetof(LoadState, endBlock) == slot(13));
static_assert(sizeof(LoadState) == slot(14));
static_assert(offsetof(SaveState, context) == slot(1) && offsetof(SaveState, writeFloats) == slot(9));
static_assert(offsetof(SaveState, beginBlock) == slot(12) && offsetof(SaveState, endBlock) == slot(13));
static_assert(sizeof(SaveState) == slot(14));

static_assert(offsetof(InstanceTable, lookup) == slot(0) && offsetof(InstanceTable, create) == slot(1));
static_assert(offsetof(InstanceTable, destroy) == slot(2) && offsetof(InstanceTable, copy) == slot(3));
static_assert(offsetof(InstanceTable, load) == slot(4) && offsetof(InstanceTable, save) == slot(5));
static_assert(sizeof(InstanceTable) == slot(6));
static_assert(offsetof(NotifyTable, first) == slot(0) && offsetof(NotifyTable, second) == slot(1));
static_assert(offsetof(NotifyTable, third) == slot(2) && sizeof(NotifyTable) == slot(3));
static_assert(offsetof(HandlerLocal, instances) == slot(0) && offsetof(HandlerLocal, notify) == slot(2));
static_assert(offsetof(HandlerLocal, evaluate) == slot(3) && sizeof(HandlerLocal) == slot(4));
static_assert(offsetof(InterfaceLocal, instance) == slot(0) &&
              offsetof(InterfaceLocal, panel) == slot(1));
static_assert(sizeof(InterfaceLocal) == slot(4));

static_assert(offsetof(InputService, createInput) == slot(0));
static_assert(offsetof(InputService, evaluateInput) == slot(2));
static_assert(offsetof(InputService, isConnected) == slot(3) && sizeof(InputService) == slot(4));
static_assert(offsetof(OutputService, createOutput) == slot(0));
static_assert(offsetof(OutputService, setOutputValue) == slot(2) && sizeof(OutputService) == slot(3));
static_assert(offsetof(NodeService, title) == slot(0) && offsetof(NodeService, refresh) == slot(6));
static_assert(sizeof(NodeService) == slot(7));
static_assert(offsetof(PanelRow, id) == 0 && offsetof(PanelRow, name) == (Wide ? 8 : 4));
static_assert(offsetof(PanelRow, kind) == (Wide ? 16 : 8) && sizeof(PanelRow) == (Wide ? 24 : 12));
static_assert(offsetof(PanelService, create) == slot(2) && offsetof(PanelService, destroy) == slot(3));
static_assert(offsetof(PanelService, describe) == slot(4) && offsetof(PanelService, hint) == slot(5));
static_assert(offsetof(PanelService, getData) == slot(6) && offsetof(PanelService, setData) == slot(7));
static_assert(offsetof(PanelService, view) == slot(10) && offsetof(PanelService, refresh) == slot(11));
static_assert(sizeof(PanelService) == slot(12));

}  // namespace host_abi
