// Opening a node the way the host does: find the plug-in's NodeHandler row,
// activate it with the host's services and the tables it is to fill, and
// create one instance for a node. Every host of the test host opens its nodes
// through these two functions.
#pragma once

#include <string>

#include "host/host_api.h"
#include "testhost/plugin/plugin_library.h"

namespace testhost {

inline constexpr int32_t NodeHandlerVersion = 3;

// Activates the plug-in's NodeHandler with `lookup` and the host's record
// `local` (typed or raw: the plug-in fills its slots). Returns the activation's
// result, or -1 when the plug-in has no NodeHandler row.
int32_t activateNodeHandler(const PluginLibrary &plugin, ServiceLookup lookup, void *local,
                            int32_t version = NodeHandlerVersion);

// The tables one activation filled and the instance made with them. The
// plug-in keeps no pointer into them, but the instance lives until closed.
struct NodeSession {
    InstanceTable instanceTable = {};
    NotifyTable notifyTable = {};
    NodeHandlerLocal local = {};
    Instance instance = nullptr;
};

// Activates the NodeHandler with `lookup` and creates an instance for `node`.
// On failure returns false with a one-line reason; nothing is left open.
bool openNodeSession(const PluginLibrary &plugin, ServiceLookup lookup, NodeId node, NodeSession *session,
                     std::string *error);
void closeNodeSession(NodeSession *session);

}  // namespace testhost
