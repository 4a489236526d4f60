// The "NodeInterface" server: the panel through which the user edits a node's
// own color and gamma. It reaches the node only through the host's callbacks.
#pragma once

#include "host/host_api.h"

namespace ostrel {

int32_t OSTREL_CALL activateNodeInterface(int32_t version, ServiceLookup lookup, void *local,
                                          void *serverData);

}  // namespace ostrel
