// Plays the host's part towards a loaded plug-in: activates its servers with
// the records the host hands them, and calls what activation filled in, by
// name. Every host of the test host opens its nodes through HandlerSession:
// the recording fake, whose log then names the instances and samples, and the
// render host, with a look-up of its own.
//
// The records are typed (testhost/hosts/host_table.h) and start out with a
// trap in every slot, the unused ones and those past the record's end
// included, so a test can see exactly which slots the plug-in wrote and which
// it left alone, and a call through a slot the plug-in left alone stops the
// program with a message that names the slot.
#pragma once

#include <string>
#include <vector>

#include "host/host_api.h"
#include "testhost/hosts/fake_host.h"
#include "testhost/hosts/host_table.h"
#include "testhost/plugin/plugin_library.h"

namespace testhost {

// The instance record as the host's tables lay it out: two handles (panel,
// node), the four doubles (color, gamma) at 8-byte alignment, then the three
// connection handles.
inline constexpr size_t InstanceValuesOffset = (2 * sizeof(void *) + 7) / 8 * 8;
inline constexpr size_t InstanceValuesEnd = InstanceValuesOffset + 4 * sizeof(double);
inline constexpr size_t InstanceRecordSize = InstanceValuesEnd + 3 * sizeof(void *);

inline constexpr int32_t NodeHandlerVersion = 3;

// The records the sessions hand to activation, as untouched() names them.
enum class HostRecord { HandlerLocal, Instance, Notify, InterfaceLocal };

class HandlerSession {
  public:
    // With the recording fake host, which lends its look-up and names the
    // instances and samples in its log.
    HandlerSession(const PluginLibrary &plugin, FakeHost &host);
    // With any other host's look-up.
    HandlerSession(const PluginLibrary &plugin, ServiceLookup lookup);
    // Destroys the instances still alive, as the host does when it closes a scene.
    ~HandlerSession();
    HandlerSession(const HandlerSession &) = delete;
    HandlerSession &operator=(const HandlerSession &) = delete;

    // Activates the plug-in's "NodeHandler" with the records below; -1 when
    // the plug-in has no such server.
    int32_t activate(int32_t version = NodeHandlerVersion);

    // The records the host hands to every activation: `local` points to the
    // other two, as the host's does.
    HostTable<NodeHandlerLocal> local;
    HostTable<InstanceTable> instances;
    HostTable<NotifyTable> notify;
    // Whether the plug-in left slot `slot` (0 to HostTableSlots - 1) of a
    // record alone; the host's own pointers in `local` count as untouched
    // while they point where the host put them.
    bool untouched(HostRecord record, int slot) const;
    // Whether activation filled a slot of the instance table or of `local`,
    // named by its field: written by the plug-in, and not null.
    template <typename Field>
    bool filled(Field InstanceTable::*field) const {
        return !untouched(HostRecord::Instance, instances.slotOf(field)) &&
               instances.record.*field != nullptr;
    }
    template <typename Field>
    bool filled(Field NodeHandlerLocal::*field) const {
        return !untouched(HostRecord::HandlerLocal, local.slotOf(field)) &&
               local.record.*field != nullptr;
    }

    // After an activation: null when the plug-in filled the slots every host
    // calls (create, destroy, evaluate), else the name of the first it left
    // empty. A host calls nothing through an empty slot.
    const char *emptyNeededSlot() const;
    // Why a host calls nothing through `slot`, which activation left empty.
    static std::string emptySlotReason(const char *slot);

    // Activates, checks the slots every host calls, and creates an instance
    // for `node`. Null, with a one-line reason, when any step fails.
    Instance open(NodeId node, std::string *error);

    // Calls through the filled slots. `create` with a FakeNode names the
    // instance after its node in the host's call log.
    Instance create(FakeNode *node, const char **error = nullptr);
    Instance create(NodeId node, const char **error);
    void destroy(Instance instance);
    const char *copy(Instance target, Instance source);
    const char *load(Instance instance, const LoadState *state);
    const char *save(Instance instance, const SaveState *state);
    void evaluate(Instance instance, FakeSample &sample, FakeValue *value);
    // Raises an input event the way the host does: through the callback that
    // `createInput` received, with the instance of the input's node.
    int32_t inputEvent(FakeInput *input, Instance instance, int32_t eventType);
    void *notifyFirst();
    void notifySecond();
    void *notifyThird();

    // The instance's values, read as the plug-in's record lays them out:
    // panel, node, color[3], gamma, colorInput, gammaInput, colorOutput.
    static const void *const *handles(Instance instance);
    static const double *values(Instance instance);

  private:
    const PluginLibrary &plugin_;
    ServiceLookup lookup_;
    FakeHost *host_;  // null with another host's look-up
    std::vector<Instance> live_;
};

class InterfaceSession {
  public:
    InterfaceSession(const PluginLibrary &plugin, FakeHost &host);

    // Activates with a local record whose slot 0 holds `instance` and whose
    // other slots start out as traps. `local` keeps what the plug-in left there.
    int32_t activate(Instance instance, int32_t version = 3);
    int32_t activateWithoutLocal(int32_t version = 3);
    HostTable<NodeInterfaceLocal> local;
    bool untouched(int slot) const;
    PanelId panel() const { return local.record.panel; }

  private:
    FakeHost &host_;
    ActivateFunc activate_;
};

}  // namespace testhost
