// The host services the plug-in has looked up, shared by the whole module.
//
// Each pointer is null until the first activation that looks it up, and every
// such activation overwrites it with what the host returned, null included, also
// when that activation then fails. Instances built earlier may still call through
// them afterwards, so every caller loads the pointer once, tests it, and skips a
// call it cannot make rather than crash the host.
//
// Activations and render threads may run at the same time; relaxed atomics keep
// those accesses free of data races and compile to plain moves on x86.
#pragma once

#include <atomic>

#include "host/host_api.h"

namespace ostrel {

// Written by node-handler activation.
extern std::atomic<const NodeInputFuncs *> NodeInputService;
extern std::atomic<const NodeOutputFuncs *> NodeOutputService;
extern std::atomic<const NodeFuncs *> NodeService;
extern std::atomic<const void *> ItemInfoService;    // looked up, never called
extern std::atomic<const void *> LightInfoService;   // looked up, never called
extern std::atomic<const void *> ObjectInfoService;  // looked up, never called

// Written by interface activation.
extern std::atomic<InstanceUpdateFunc> InstanceUpdate;
extern std::atomic<const PanelFuncs *> PanelService;

template <typename T>
inline T current(const std::atomic<T> &service) {
    return service.load(std::memory_order_relaxed);
}

template <typename T>
inline void remember(std::atomic<T> &service, void *found) {
    service.store(reinterpret_cast<T>(found), std::memory_order_relaxed);
}

}  // namespace ostrel
