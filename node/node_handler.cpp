// The "NodeHandler" server: activation, the instance life cycle, input events,
// the host's notifications and the evaluation of one sample.
#include <cstdlib>

#include "host/services.h"
#include "node/gamma_node.h"
#include "node/power.h"

namespace ostrel {

const char NodeHandlerClass[] = "NodeHandler";

namespace {

constexpr int32_t NodeHandlerVersion = 3;

// Connection types: 3 and 1 carry three doubles, 2 carries one.
constexpr int32_t ColorInputType = 3;
constexpr int32_t GammaInputType = 2;
constexpr int32_t ColorOutputType = 1;

// Input event type that means the instance's data changed.
constexpr int32_t DataChangedEvent = 2;

const char ColorName[] = "Color";
const char GammaName[] = "Gamma";
const char AllocationFailed[] = "Couldn't allocate memory for instance.";

// Called by the host for an event at either input of a node, on the host's
// interface thread. Keeps an open panel current and passes a data change on.
int32_t OSTREL_CALL onInputEvent(Instance instance, void *, int32_t eventType, int32_t) {
    GammaNode *node = asGammaNode(instance);
    if (node->panel != nullptr) node->panelService->refreshPanel(node->panel);
    if (eventType == DataChangedEvent) {
        if (InstanceUpdateFunc update = current(InstanceUpdate)) update(NodeHandlerClass, instance);
    }
    return 1;
}

// Called by the host when a node is added. The instance is zero-filled, so the
// panel is null until the interface builds one. On failure the host gets the
// error text and no input or output is created.
Instance OSTREL_CALL createInstance(void *, NodeId hostNode, const char **error) {
    GammaNode *node = static_cast<GammaNode *>(std::calloc(1, sizeof(GammaNode)));
    if (node == nullptr) {
        *error = AllocationFailed;
        return nullptr;
    }
    // Handles are stored as the host returns them. Without the input or output
    // service (a later activation failed) the instance simply has no connections.
    const NodeInputFuncs *inputs = current(NodeInputService);
    if (inputs != nullptr) {
        node->colorInput = inputs->createInput(hostNode, ColorInputType, ColorName, onInputEvent);
    }
    for (int i = 0; i < 3; ++i) node->color[i] = DefaultColor[i];
    if (inputs != nullptr) {
        node->gammaInput = inputs->createInput(hostNode, GammaInputType, GammaName, onInputEvent);
    }
    node->gamma = DefaultGamma;
    if (const NodeOutputFuncs *outputs = current(NodeOutputService)) {
        node->colorOutput = outputs->createOutput(hostNode, ColorOutputType, ColorName);
    }
    node->node = hostNode;
    return node;
}

// Called by the host when a node is removed. The panel goes first, through the
// service that built it: it refers to the instance, and the host would redraw
// it from freed memory. Input and output handles belong to the host.
void OSTREL_CALL destroyInstance(Instance instance) {
    GammaNode *node = asGammaNode(instance);
    if (node->panel != nullptr) node->panelService->destroyPanel(node->panel);
    std::free(node);
}

// Called by the host to duplicate a node's values. The target keeps its own
// node, connections and panel. Render threads may be evaluating either node.
const char *OSTREL_CALL copyInstance(Instance target, Instance source) {
    if (target == nullptr || source == nullptr) return nullptr;
    GammaNode *to = asGammaNode(target);
    const GammaNode *from = asGammaNode(source);
    for (int i = 0; i < 3; ++i) storeValue(to->color[i], loadValue(from->color[i]));
    storeValue(to->gamma, loadValue(from->gamma));
    return nullptr;
}

// The host's notifications; the node has nothing to do for any of them.
void *OSTREL_CALL notifyFirst(void *, int32_t) { return nullptr; }
void OSTREL_CALL notifySecond(void *) {}
void *OSTREL_CALL notifyThird(void *, int32_t, double) { return nullptr; }

// Called by the host for every sample, on any number of render threads at once.
// Reads the instance, writes only locals and the host's output slot, allocates
// nothing.
void OSTREL_CALL evaluateNode(Instance instance, SampleAccess *sample, void *, NodeValue value) {
    if (sample->gatePointer == nullptr) return;
    const NodeInputFuncs *inputs = current(NodeInputService);
    const NodeOutputFuncs *outputs = current(NodeOutputService);
    if (inputs == nullptr || outputs == nullptr) return;

    const GammaNode *node = asGammaNode(instance);
    double gamma = loadValue(node->gamma);
    double color[3] = {loadValue(node->color[0]), loadValue(node->color[1]), loadValue(node->color[2])};
    // A connected input overwrites its local, an unconnected one leaves the
    // node's own value. Gamma first: the host may rely on that order. A null
    // handle (the instance was made while the input service was missing) is no
    // input at all, and never handed to the host.
    const InputId gammaInput = node->gammaInput;
    const InputId colorInput = node->colorInput;
    if (gammaInput != nullptr) inputs->evaluateInput(gammaInput, sample, &gamma);
    if (colorInput != nullptr) inputs->evaluateInput(colorInput, sample, color);

    // The powers replace the color in place: setOutputValue copies during the call.
    if (gamma > 0.0) {  // false for zero, negatives and NaN: the color passes through
        const double exponent = 1.0 / gamma;
        for (double &component : color) component = power(component, exponent);
    }
    outputs->setOutputValue(value, color);
}

}  // namespace

// Called by the host before it creates any node of this class, and again
// whenever it likes. Every call that passes the version test looks up all six
// services and overwrites the module's pointers with the results; the host's
// tables are filled only when all six exist.
int32_t OSTREL_CALL activateNodeHandler(int32_t version, ServiceLookup lookup, void *localData, void *) {
    if (version != NodeHandlerVersion) return ActivateWrongVersion;

    remember(NodeInputService, lookup("NodeInputFuncs 3", 0));
    remember(NodeOutputService, lookup("NodeOutputFuncs 2", 0));
    remember(NodeService, lookup("NodeFuncs", 0));
    remember(ItemInfoService, lookup("LW Item Info 6", 0));
    remember(LightInfoService, lookup("LW Light Info 5", 0));
    remember(ObjectInfoService, lookup("LW Object Info 9", 0));
    if (current(NodeInputService) == nullptr || current(NodeOutputService) == nullptr ||
        current(NodeService) == nullptr || current(ItemInfoService) == nullptr ||
        current(LightInfoService) == nullptr || current(ObjectInfoService) == nullptr) {
        return ActivateMissingService;
    }

    NodeHandlerLocal *local = static_cast<NodeHandlerLocal *>(localData);
    InstanceTable *instances = local->instance;
    instances->lookup = lookup;
    instances->create = createInstance;
    instances->destroy = destroyInstance;
    instances->copy = copyInstance;
    instances->load = loadInstance;
    instances->save = saveInstance;
    NotifyTable *notify = local->notify;
    notify->first = notifyFirst;
    notify->second = notifySecond;
    notify->third = notifyThird;
    local->evaluate = evaluateNode;
    return ActivateOk;
}

}  // namespace ostrel
