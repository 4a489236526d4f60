/*
 * Serves a plug-in the few host functions that rendering needs and evaluates its node sample by
 * sample. Opening a node activates the plug-in, which fetches its tables through the look-up
 * function and registers its inputs in the RenderNode while creating its instance. Inputs are
 * connected after that and before rendering, because the render threads read them without a lock.
 * Each thread then opens its own sample and evaluates into its own value. Calls into undefined
 * slots are counted in two atomics that all threads share.
 */
#include "testhost/hosts/render_host.h"

#include <atomic>
#include <cstring>

#include "testhost/hosts/host_table.h"
#include "testhost/hosts/scene_data.h"

namespace testhost {
namespace {

// Connection types: 2 carries one double, 1 and 3 carry three.
constexpr int32_t ScalarConnection = 2;

// The services by the index their traps report.
const char *const ServiceNames[] = {"NodeInputFuncs 3", "NodeOutputFuncs 2", "NodeFuncs",
                                    "an item, light or object info service"};
// The order must match ServiceNames, which these values index.
enum ServiceIndex { InputService, OutputService, NodeService, InfoService };

std::atomic<int> unexpectedCalls{0};
// The first such call, for the message: service index * 256 + slot, or -1.
std::atomic<int> firstUnexpectedCall{-1};

// Reached through every slot the render host does not define.
template <int Service>
void countUnexpectedCall(int slot) {
    // The exchange succeeds only while the value is still -1, so the first stray call is kept and
    // later ones only raise the count. Slot 5 of the output service is stored as 1 * 256 + 5 =
    // 261.
    int none = -1;
    firstUnexpectedCall.compare_exchange_strong(none, Service * 256 + slot);
    unexpectedCalls.fetch_add(1, std::memory_order_relaxed);
}

// A NodeId is simply the address of the RenderNode, as openRenderNode passes it.
RenderNode *asRenderNode(NodeId node) { return reinterpret_cast<RenderNode *>(node); }

// --- "NodeInputFuncs 3" ------------------------------------------------------

// Called by the plug-in while it creates its instance, on the thread that
// opens the node. Unknown inputs are kept too; they stay unconnected.
InputId OSTREL_CALL createInput(NodeId nodeId, int32_t connectionType, const char *name, InputEventFunc) {
    RenderNode *node = asRenderNode(nodeId);
    // A full node refuses further inputs with a null handle instead of writing past its last
    // place.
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
    // An unconnected input leaves the plug-in's buffer as it was.
    if (input == nullptr || !input->connected) return;
    // The plug-in was given the address of the sample's `access` member, so this cast relies on
    // that member standing at the very start of RenderSample.
    const auto *sample = reinterpret_cast<const RenderSample *>(access);
    // connectInput sets this flag only for inputs of type 2, so one double is written where the
    // buffer holds one, and a whole color otherwise.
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

const HostTable<NodeInputFuncs> &nodeInputTable() {
    // Built once, on first use, and constant from then on, so threads can share it. The named
    // slots are filled after the traps, which would otherwise overwrite them.
    static const HostTable<NodeInputFuncs> table = [] {
        auto t = HostTable<NodeInputFuncs>::withTraps<countUnexpectedCall<InputService>>();
        t.record.createInput = createInput;
        t.record.evaluateInput = evaluateInput;
        t.record.isInputConnected = isInputConnected;
        return t;
    }();
    return table;
}

// --- "NodeOutputFuncs 2" -----------------------------------------------------

// The one output is the node's result; its handle only has to be non-null.
OutputId OSTREL_CALL createOutput(NodeId nodeId, int32_t, const char *) {
    RenderNode *node = asRenderNode(nodeId);
    if (node == nullptr) return nullptr;
    ++node->outputCount;
    // All outputs of one node get this same handle, so it cannot tell them apart.
    return reinterpret_cast<OutputId>(&node->outputCount);
}

// Called by the plug-in once per sample with the NodeValue that evaluateSample
// handed in: the calling thread's own RenderValue.
void OSTREL_CALL setOutputValue(NodeValue valueId, const void *values) {
    auto *value = reinterpret_cast<RenderValue *>(valueId);
    if (value == nullptr) return;
    // Copies a full color whatever type the output was created with, so `values` must hold that
    // much.
    std::memcpy(value->color, values, sizeof value->color);
    value->set = true;
}

const HostTable<NodeOutputFuncs> &nodeOutputTable() {
    static const HostTable<NodeOutputFuncs> table = [] {
        auto t = HostTable<NodeOutputFuncs>::withTraps<countUnexpectedCall<OutputService>>();
        t.record.createOutput = createOutput;
        t.record.setOutputValue = setOutputValue;
        return t;
    }();
    return table;
}

// --- "NodeFuncs" -------------------------------------------------------------

const char *OSTREL_CALL nodeTitle(NodeId nodeId) {
    const RenderNode *node = asRenderNode(nodeId);
    return node != nullptr ? node->title : nullptr;
}

// Does nothing, but has to be defined: left as a trap, each refresh would count as an unexpected
// call.
void OSTREL_CALL refreshNode(NodeId) {}

const HostTable<NodeFuncs> &nodeTable() {
    static const HostTable<NodeFuncs> table = [] {
        auto t = HostTable<NodeFuncs>::withTraps<countUnexpectedCall<NodeService>>();
        t.record.nodeTitle = nodeTitle;
        t.record.refreshNode = refreshNode;
        return t;
    }();
    return table;
}

// The item, light and object info services: the node looks them up and never
// calls them.
const HostTable<UncalledService> &infoTable() {
    // One table stands for all three services, so a stray call cannot tell which of them was
    // meant.
    static const HostTable<UncalledService> table =
        HostTable<UncalledService>::withTraps<countUnexpectedCall<InfoService>>();
    return table;
}

// --- Service look-up ---------------------------------------------------------

void *OSTREL_CALL lookupService(const char *name, int32_t) {
    if (name == nullptr) return nullptr;
    struct Offered {
        const char *name;
        void *table;
    };
    const Offered offered[] = {
        {"NodeInputFuncs 3", nodeInputTable().service()},
        {"NodeOutputFuncs 2", nodeOutputTable().service()},
        {"NodeFuncs", nodeTable().service()},
        {"LW Item Info 6", infoTable().service()},
        {"LW Light Info 5", infoTable().service()},
        {"LW Object Info 9", infoTable().service()},
    };
    // The whole name must match, its number included, and any other name yields null. The tables
    // are statics, so the pointers handed out stay valid after the look-up.
    for (const Offered &service : offered) {
        if (std::strcmp(service.name, name) == 0) return service.table;
    }
    return nullptr;
}

}  // namespace

// The node's address becomes the plug-in's NodeId, so the node must not move while it is open. On
// failure the session is dropped again and `error` holds the reason.
bool openRenderNode(const PluginLibrary &plugin, RenderNode *node, std::string *error) {
    node->session.emplace(plugin, lookupService);
    node->instance = node->session->open(reinterpret_cast<NodeId>(node), error);
    if (node->instance == nullptr) node->session.reset();
    return node->instance != nullptr;
}

void closeRenderNode(RenderNode *node) {
    node->instance = nullptr;
    // Ending the session destroys the instance, which is why the handle above is only cleared.
    node->session.reset();
}

// Works only on an open node, since the inputs come into being while the plug-in creates its
// instance. "Gamma" must have type 2 and any other name must not: a "Color" input of type 2 is
// refused, because evaluateInput would write three doubles where one fits.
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

// Returns the same handle that createInput gave the plug-in, or null when no input has that name.
InputId inputHandle(const RenderNode &node, const char *name) {
    for (int i = 0; i < node.inputCount; ++i) {
        if (node.inputs[i].name == name) {
            return reinterpret_cast<InputId>(const_cast<RenderInput *>(&node.inputs[i]));
        }
    }
    return nullptr;
}

bool loadNodeGamma(RenderNode *node, float gamma, std::string *error) {
    if (!node->session->filled(&InstanceTable::load)) {
        *error = HandlerSession::emptySlotReason("load");
        return false;
    }
    // The gamma goes in the way a saved scene would bring it: as a scene of one block, which the
    // plug-in's own load function reads.
    SceneReader scene(encodeScene({{GammaBlockId, "Gamma", {gamma}}}));
    const char *failure = node->session->load(node->instance, scene.state());
    if (failure != nullptr) {
        *error = std::string("loading the node's gamma failed: ") + failure;
        return false;
    }
    // A load can report no failure and yet never enter the block, in which case the gamma was not
    // taken over.
    if (scene.blocksEntered() == 0) {
        *error = "the node asked for no Gamma block";
        return false;
    }
    return true;
}

void openSample(RenderSample *sample) {
    std::memset(sample, 0, sizeof *sample);
    // Must follow the zeroing. It points to the sample itself, so a copied sample would still
    // point to the original.
    sample->access.gatePointer = sample;
}

void evaluateSample(const RenderNode &node, RenderSample *sample, RenderValue *value) {
    // Cleared first, so that afterwards the flag tells whether the plug-in delivered a value for
    // this sample and not for an earlier one.
    value->set = false;
    node.session->local.record.evaluate(node.instance, &sample->access, nullptr,
                                        reinterpret_cast<NodeValue>(value));
}

const NodeInputFuncs &renderInputFuncs() { return *nodeInputTable().get(); }
const NodeOutputFuncs &renderOutputFuncs() { return *nodeOutputTable().get(); }

int unexpectedHostCalls() { return unexpectedCalls.load(std::memory_order_relaxed); }

std::string unexpectedHostCallText() {
    const int calls = unexpectedHostCalls();
    const int first = firstUnexpectedCall.load();
    if (calls == 0 || first < 0) return std::string();
    // Undoes the packing: 261 gives slot 261 % 256 = 5 and service 261 / 256 = 1, "NodeOutputFuncs
    // 2". The info entry goes without quotes because it is a description, not a service name.
    return "the plug-in called slot " + std::to_string(first % 256) + " of " +
           (first / 256 == InfoService ? std::string(ServiceNames[InfoService])
                                       : '"' + std::string(ServiceNames[first / 256]) + '"') +
           ", which the host leaves undefined" +
           (calls > 1 ? " (" + std::to_string(calls) + " such calls)" : std::string());
}

}  // namespace testhost
