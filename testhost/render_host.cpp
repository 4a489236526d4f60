#include "testhost/render_host.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace testhost {
namespace {

constexpr int32_t NodeHandlerVersion = 3;

// Connection types: 2 carries one double, 1 and 3 carry three.
constexpr int32_t ScalarConnection = 2;

std::atomic<int> unexpectedCalls{0};

// Stands in every slot the render host does not define. Callers may pass any
// arguments: under the C calling conventions of both builds the caller pops them.
void OSTREL_CALL unexpectedCall() { unexpectedCalls.fetch_add(1, std::memory_order_relaxed); }

// A service table as the host lays it out: pointer-sized slots counted from 0.
inline constexpr int ServiceSlots = 32;
struct ServiceTable {
    const void *slots[ServiceSlots];
};

template <typename Function>
const void *entry(Function function) {
    return reinterpret_cast<const void *>(function);
}

constexpr int slotAt(size_t offset) { return static_cast<int>(offset / sizeof(void *)); }

struct SlotEntry {
    int slot;
    const void *function;
};

ServiceTable makeTable(std::initializer_list<SlotEntry> entries) {
    ServiceTable table;
    for (const void *&slot : table.slots) slot = entry(unexpectedCall);
    for (const SlotEntry &e : entries) table.slots[e.slot] = e.function;
    return table;
}

RenderNode *asRenderNode(NodeId node) { return reinterpret_cast<RenderNode *>(node); }

// --- "NodeInputFuncs 3" ------------------------------------------------------

// Called by the plug-in while it creates its instance, on the thread that
// opens the node. Unknown inputs are kept too; they stay unconnected.
InputId OSTREL_CALL createInput(NodeId nodeId, int32_t connectionType, const char *name,
                                InputEventFunc) {
    RenderNode *node = asRenderNode(nodeId);
    if (node == nullptr || node->inputCount == MaxRenderInputs) return nullptr;
    RenderInput &input = node->inputs[node->inputCount++];
    input.name = name != nullptr ? name : "";
    input.connectionType = connectionType;
    return reinterpret_cast<InputId>(&input);
}

// Called by the plug-in for every sample, on every render thread: reads only
// the input, set up before rendering, and the calling thread's sample.
void OSTREL_CALL evaluateInput(InputId inputId, SampleAccess *access, void *values) {
    const auto *input = reinterpret_cast<const RenderInput *>(inputId);
    if (input == nullptr || !input->connected) return;
    const auto *sample = reinterpret_cast<const RenderSample *>(access);
    if (input->deliversGamma) {
        std::memcpy(values, &sample->gamma, sizeof(double));
    } else {
        std::memcpy(values, sample->color, sizeof sample->color);
    }
}

int32_t OSTREL_CALL isInputConnected(InputId inputId) {
    const auto *input = reinterpret_cast<const RenderInput *>(inputId);
    return input != nullptr && input->connected ? 1 : 0;
}

const ServiceTable &nodeInputTable() {
    static const ServiceTable table = makeTable({
        {slotAt(offsetof(NodeInputFuncs, createInput)), entry(createInput)},
        {slotAt(offsetof(NodeInputFuncs, evaluateInput)), entry(evaluateInput)},
        {slotAt(offsetof(NodeInputFuncs, isInputConnected)), entry(isInputConnected)},
    });
    return table;
}

// --- "NodeOutputFuncs 2" -----------------------------------------------------

// The one output is the node's result; its handle only has to be non-null.
OutputId OSTREL_CALL createOutput(NodeId nodeId, int32_t, const char *) {
    RenderNode *node = asRenderNode(nodeId);
    if (node == nullptr) return nullptr;
    ++node->outputCount;
    return reinterpret_cast<OutputId>(&node->outputCount);
}

// Called by the plug-in once per sample with the NodeValue that evaluateSample
// handed in: the calling thread's own RenderValue.
void OSTREL_CALL setOutputValue(NodeValue valueId, const void *values) {
    auto *value = reinterpret_cast<RenderValue *>(valueId);
    if (value == nullptr) return;
    std::memcpy(value->color, values, sizeof value->color);
    value->set = true;
}

const ServiceTable &nodeOutputTable() {
    static const ServiceTable table = makeTable({
        {slotAt(offsetof(NodeOutputFuncs, createOutput)), entry(createOutput)},
        {slotAt(offsetof(NodeOutputFuncs, setOutputValue)), entry(setOutputValue)},
    });
    return table;
}

// --- "NodeFuncs" -------------------------------------------------------------

const char *OSTREL_CALL nodeTitle(NodeId nodeId) {
    const RenderNode *node = asRenderNode(nodeId);
    return node != nullptr ? node->title : nullptr;
}

void OSTREL_CALL refreshNode(NodeId) {}

const ServiceTable &nodeTable() {
    static const ServiceTable table = makeTable({
        {slotAt(offsetof(NodeFuncs, nodeTitle)), entry(nodeTitle)},
        {slotAt(offsetof(NodeFuncs, refreshNode)), entry(refreshNode)},
    });
    return table;
}

// The item, light and object info services: the node looks them up and never
// calls them, so every slot is a stand-in.
const ServiceTable &infoTable() {
    static const ServiceTable table = makeTable({});
    return table;
}

// --- Service look-up ---------------------------------------------------------

struct OfferedService {
    const char *name;
    const ServiceTable &(*table)();
};

constexpr OfferedService offeredServices[] = {
    {"NodeInputFuncs 3", nodeInputTable}, {"NodeOutputFuncs 2", nodeOutputTable},
    {"NodeFuncs", nodeTable},             {"LW Item Info 6", infoTable},
    {"LW Light Info 5", infoTable},       {"LW Object Info 9", infoTable},
};

void *OSTREL_CALL lookupService(const char *name, int32_t) {
    if (name == nullptr) return nullptr;
    for (const OfferedService &service : offeredServices) {
        if (std::strcmp(service.name, name) == 0) {
            return const_cast<void *>(static_cast<const void *>(service.table().slots));
        }
    }
    return nullptr;
}

// --- Scene data for loadInstance ---------------------------------------------

// A scene that holds one block, "Gamma", with one float.
struct SceneReader {
    float gamma;
    bool delivered;
};

uint32_t OSTREL_CALL findBlock(void *context, const BlockIdent *table) {
    auto *scene = static_cast<SceneReader *>(context);
    if (scene->delivered || table == nullptr) return 0;
    for (int row = 0; row < 64 && table[row].id != 0; ++row) {
        if (table[row].token != nullptr && std::strcmp(table[row].token, "Gamma") == 0) {
            scene->delivered = true;
            return table[row].id;
        }
    }
    return 0;
}

int32_t OSTREL_CALL readFloats(void *context, float *values, int32_t count) {
    const auto *scene = static_cast<const SceneReader *>(context);
    if (count < 1) return 0;
    values[0] = scene->gamma;
    return 1;
}

void OSTREL_CALL endBlock(void *) {}

}  // namespace

bool openRenderNode(const PluginLibrary &plugin, RenderNode *node, std::string *error) {
    const ServerEntry *server = findServer(plugin, "NodeHandler");
    if (server == nullptr) {
        *error = "the plug-in has no NodeHandler server";
        return false;
    }
    node->local.instance = &node->instanceTable;
    node->local.notify = &node->notifyTable;
    const int32_t result = server->activate(NodeHandlerVersion, lookupService, &node->local, nullptr);
    if (result != ActivateOk) {
        *error = "NodeHandler activation returned " + std::to_string(result);
        return false;
    }
    if (node->instanceTable.create == nullptr || node->instanceTable.destroy == nullptr ||
        node->local.evaluate == nullptr) {
        *error = "NodeHandler activation left the create, destroy or evaluate slot empty";
        return false;
    }
    const char *failure = nullptr;
    node->instance = node->instanceTable.create(nullptr, reinterpret_cast<NodeId>(node), &failure);
    if (node->instance == nullptr) {
        *error = std::string("the plug-in created no instance: ") + (failure ? failure : "no reason");
        return false;
    }
    return true;
}

void closeRenderNode(RenderNode *node) {
    if (node->instance != nullptr) node->instanceTable.destroy(node->instance);
    node->instance = nullptr;
}

bool connectInput(RenderNode *node, const char *name, std::string *error) {
    const bool gamma = std::strcmp(name, "Gamma") == 0;
    for (int i = 0; i < node->inputCount; ++i) {
        RenderInput &input = node->inputs[i];
        if (input.name != name) continue;
        // The buffer the plug-in hands to evaluateInput is sized by the type.
        if ((input.connectionType == ScalarConnection) != gamma) {
            *error = std::string("the node's ") + name + " input has connection type " +
                     std::to_string(input.connectionType);
            return false;
        }
        input.connected = true;
        input.deliversGamma = gamma;
        return true;
    }
    *error = std::string("the node created no ") + name + " input";
    return false;
}

bool loadNodeGamma(RenderNode *node, float gamma, std::string *error) {
    if (node->instanceTable.load == nullptr) {
        *error = "NodeHandler activation left the load slot empty";
        return false;
    }
    SceneReader scene{gamma, false};
    const void *stub = entry(unexpectedCall);
    const LoadState state = {
        .unused0 = stub, .context = &scene, .unused2 = stub, .unused3 = stub, .unused4 = stub,
        .unused5 = stub, .unused6 = stub, .unused7 = stub, .unused8 = stub,
        .readFloats = readFloats, .unused10 = stub, .unused11 = stub,
        .findBlock = findBlock, .endBlock = endBlock,
    };
    const char *failure = node->instanceTable.load(node->instance, &state);
    if (failure != nullptr) {
        *error = std::string("loading the node's gamma failed: ") + failure;
        return false;
    }
    if (!scene.delivered) {
        *error = "the node asked for no Gamma block";
        return false;
    }
    return true;
}

void openSample(RenderSample *sample) {
    std::memset(sample, 0, sizeof *sample);
    sample->access.gatePointer = sample;
}

void evaluateSample(const RenderNode &node, RenderSample *sample, RenderValue *value) {
    value->set = false;
    node.local.evaluate(node.instance, &sample->access, nullptr, reinterpret_cast<NodeValue>(value));
}

int unexpectedHostCalls() { return unexpectedCalls.load(std::memory_order_relaxed); }

}  // namespace testhost
