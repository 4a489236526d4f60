// The gamma node: one instance record per node in the host's node editor.
#pragma once

#include <atomic>
#include <cstddef>

#include "host/host_api.h"

namespace ostrel {

// The class of the node-handler server; the host also wants it with every
// "Instance Update" call for a node.
extern const char NodeHandlerClass[];

// The Color and Gamma a new node holds as its own, until the artist edits
// them or a scene is loaded: white, and the gamma that leaves a color as it is.
inline constexpr double DefaultColor[3] = {1.0, 1.0, 1.0};
inline constexpr double DefaultGamma = 1.0;

struct GammaNode {
    // Host objects
    PanelId panel;  // null until the interface builds it
    NodeId node;
    // The node's own values, used where an input has no connection. Render
    // threads read them while the host's copy, load and panel edits write them,
    // so every access goes through loadValue/storeValue.
    double color[3];
    double gamma;
    // Connections, created with the instance and owned by the host
    InputId colorInput;
    InputId gammaInput;
    OutputId colorOutput;
    // The panel service that built `panel`. A later interface activation may
    // find no panel service and overwrite the module's pointer with null, but
    // the panel lives on in the host until it is destroyed through the service
    // that made it. The host never reads this record, so the field is ours.
    const PanelFuncs *panelService;
};

static_assert(offsetof(GammaNode, color) % std::atomic_ref<double>::required_alignment == 0);
static_assert(offsetof(GammaNode, gamma) % std::atomic_ref<double>::required_alignment == 0);
static_assert(std::atomic_ref<double>::is_always_lock_free);

// Relaxed atomic accesses: plain moves on x86, but no data race in C++.
inline double loadValue(const double &value) {
    return std::atomic_ref<double>(const_cast<double &>(value)).load(std::memory_order_relaxed);
}
inline void storeValue(double &target, double value) {
    std::atomic_ref<double>(target).store(value, std::memory_order_relaxed);
}

inline GammaNode *asGammaNode(Instance instance) { return static_cast<GammaNode *>(instance); }

// The node handler's functions, as the host reaches them.
int32_t OSTREL_CALL activateNodeHandler(int32_t version, ServiceLookup lookup, void *local,
                                        void *serverData);
const char *OSTREL_CALL loadInstance(Instance instance, const LoadState *state);
const char *OSTREL_CALL saveInstance(Instance instance, const SaveState *state);

}  // namespace ostrel
