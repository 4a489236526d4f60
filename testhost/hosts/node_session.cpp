/*
 * Activates a plug-in's NodeHandler with zeroed tables and creates one instance through the slots
 * it filled. Each failure returns before an instance exists, so only a successful open leaves
 * something to close.
 */
#include "testhost/hosts/node_session.h"

namespace testhost {

int32_t activateNodeHandler(const PluginLibrary &plugin, ServiceLookup lookup, void *local,
                            int32_t version) {
    const ServerEntry *server = findServer(plugin, "NodeHandler");
    if (server == nullptr) return -1;
    return server->activate(version, lookup, local, nullptr);
}

bool openNodeSession(const PluginLibrary &plugin, ServiceLookup lookup, NodeId node, NodeSession *session,
                     std::string *error) {
    *session = NodeSession{};
    // Set after the reset above, which nulls them. They point into *session, so a copied session
    // would still refer to the original's tables.
    session->local.instance = &session->instanceTable;
    session->local.notify = &session->notifyTable;
    const int32_t result = activateNodeHandler(plugin, lookup, &session->local);
    if (result == -1) {
        *error = "the plug-in has no NodeHandler server";
        return false;
    }
    if (result != ActivateOk) {
        *error = "NodeHandler activation returned " + std::to_string(result);
        return false;
    }
    // The tables started out zeroed, so null here means activation did not fill the slot.
    if (session->instanceTable.create == nullptr || session->instanceTable.destroy == nullptr ||
        session->local.evaluate == nullptr) {
        *error = "NodeHandler activation left the create, destroy or evaluate slot empty";
        return false;
    }
    const char *failure = nullptr;
    session->instance = session->instanceTable.create(nullptr, node, &failure);
    if (session->instance == nullptr) {
        *error = std::string("the plug-in created no instance: ") + (failure ? failure : "no reason");
        return false;
    }
    return true;
}

// Clearing the handle makes a second close, or closing a session that failed to open, do nothing.
void closeNodeSession(NodeSession *session) {
    if (session->instance != nullptr) session->instanceTable.destroy(session->instance);
    session->instance = nullptr;
}

}  // namespace testhost
