/*
 * Defines the module-wide slots for the host's service pointers; each starts out null and is
 * atomic, so one thread may store a pointer while others load it without a data race.
 */
#include "host/services.h"

namespace ostrel {

// Constant-initialised: no code runs when the library is loaded.
constinit std::atomic<const NodeInputFuncs *> NodeInputService{nullptr};
constinit std::atomic<const NodeOutputFuncs *> NodeOutputService{nullptr};
constinit std::atomic<const NodeFuncs *> NodeService{nullptr};
constinit std::atomic<const void *> ItemInfoService{nullptr};
constinit std::atomic<const void *> LightInfoService{nullptr};
constinit std::atomic<const void *> ObjectInfoService{nullptr};
constinit std::atomic<InstanceUpdateFunc> InstanceUpdate{nullptr};
constinit std::atomic<const PanelFuncs *> PanelService{nullptr};

}  // namespace ostrel
