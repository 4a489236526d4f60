// The node's panel: built once per instance by the host's panel service from
// constant tables, tied to the instance through the get and set callbacks.
#include "panel/node_panel.h"

#include "host/services.h"
#include "node/gamma_node.h"

namespace ostrel {
namespace {

constexpr uint32_t ColorValueId = 0x8001;
constexpr uint32_t GammaValueId = 0x8002;

// The panel's own data slot, where the instance is kept for the change callback.
constexpr uint32_t InstanceDataId = 0;

constexpr int32_t PanelKind = 1;

// Panel change events.
constexpr int32_t RefreshEvent = 1;
constexpr int32_t DataChangedEvent = 2;

// Hint tags.
constexpr uintptr_t ChangeCallbackHint = 0x3D000F01;
constexpr uintptr_t TitleHint = 0x3D000B03;
constexpr uintptr_t ColorControlHint = 0x3D021481;
constexpr int HintWords = 10;

constexpr PanelControlRow panelControls[] = {
    {ColorValueId, "Color", "color"},
    {GammaValueId, "Gamma", "float"},
    {0, nullptr, nullptr},
};

constexpr PanelDataRow panelData[] = {
    {ColorValueId, "Color", "color"},
    {GammaValueId, "Gamma", "float"},
    {0, nullptr, nullptr},
};

// Called by the host to show a value: the value inside the instance, offered
// only while its input has no connection (a connected input decides the value).
void *OSTREL_CALL panelGet(Instance instance, uint32_t valueId) {
    GammaNode *node = asGammaNode(instance);
    if (valueId != ColorValueId && valueId != GammaValueId) return nullptr;
    const bool isColor = valueId == ColorValueId;
    void *value = isColor ? static_cast<void *>(node->color) : static_cast<void *>(&node->gamma);
    // A null handle is no input, so nothing can be connected to it; the host
    // is not asked about it.
    const InputId input = isColor ? node->colorInput : node->gammaInput;
    if (input == nullptr) return value;
    const NodeInputFuncs *inputs = current(NodeInputService);
    if (inputs == nullptr) return nullptr;
    return inputs->isInputConnected(input) != 0 ? nullptr : value;
}

// Called by the host, on its interface thread, when the user edits a value.
// Values are stored as given, also while the input is connected: they apply
// once it is free again. Render threads may be evaluating the instance.
int32_t OSTREL_CALL panelSet(Instance instance, uint32_t valueId, void *value) {
    GammaNode *node = asGammaNode(instance);
    const double *values = static_cast<const double *>(value);
    if (valueId == ColorValueId) {
        for (int i = 0; i < 3; ++i) storeValue(node->color[i], values[i]);
        return 1;
    }
    if (valueId == GammaValueId) {
        storeValue(node->gamma, values[0]);
        return 1;
    }
    return 0;
}

// Called by the host when the panel changed. The two integers before the event
// kind are not used.
void OSTREL_CALL onPanelChange(PanelId panel, uint32_t, uint32_t, int32_t eventKind) {
    if (panel == nullptr) return;
    const PanelFuncs *panels = current(PanelService);
    if (panels == nullptr) return;
    GammaNode *node = asGammaNode(panels->getPanelData(panel, InstanceDataId));
    if (node == nullptr) return;
    if (eventKind == RefreshEvent) {
        if (const NodeFuncs *nodes = current(NodeService)) nodes->refreshNode(node->node);
    } else if (eventKind == DataChangedEvent) {
        if (InstanceUpdateFunc update = current(InstanceUpdate)) update(NodeHandlerClass, node);
    }
}

// Returns the instance's panel, building it the first time. A failed build
// leaves the instance without a panel, so the next activation tries again.
PanelId buildPanel(Instance instance) {
    GammaNode *node = asGammaNode(instance);
    if (node == nullptr) return nullptr;
    if (node->panel != nullptr) return node->panel;
    const PanelFuncs *panels = current(PanelService);
    const NodeFuncs *nodes = current(NodeService);
    if (panels == nullptr || nodes == nullptr) return nullptr;

    // The host takes what it needs from the hints during hintPanel, so they
    // live on the stack: the change callback, the node's title, and a hint
    // for the color control.
    const char *title = nodes->nodeTitle(node->node);
    // One hint a line, its tag and then the words it takes; 0 ends the list.
    // clang-format off
    const uintptr_t panelHints[HintWords] = {
        ChangeCallbackHint, reinterpret_cast<uintptr_t>(onPanelChange),
        TitleHint,          0, reinterpret_cast<uintptr_t>(title), 0,
        ColorControlHint,   ColorValueId, 0,
        0,
    };
    // clang-format on

    node->panel = panels->createPanel(PanelKind, panelControls);
    if (node->panel == nullptr) return nullptr;
    node->panelService = panels;
    panels->describePanel(node->panel, panelData, panelGet, panelSet);
    panels->hintPanel(node->panel, 0, panelHints);
    panels->viewInstance(node->panel, node);
    panels->setPanelData(node->panel, InstanceDataId, node);
    return node->panel;
}

}  // namespace

// Called by the host whenever it wants a node's panel, with the instance in
// slot 0 of the local record. The version is not examined. Both services are
// looked up, and both pointers overwritten, before either is tested.
int32_t OSTREL_CALL activateNodeInterface(int32_t, ServiceLookup lookup, void *localData, void *) {
    NodeInterfaceLocal *local = static_cast<NodeInterfaceLocal *>(localData);
    if (local == nullptr) return ActivateNoLocal;

    remember(InstanceUpdate, lookup("Instance Update", 0));
    remember(PanelService, lookup("LWXPanel 2", 0));
    if (current(InstanceUpdate) == nullptr || current(PanelService) == nullptr) {
        return ActivateMissingService;
    }

    local->panel = buildPanel(local->instance);
    local->unused2 = nullptr;
    local->unused3 = nullptr;
    return ActivateOk;
}

}  // namespace ostrel
