// Plays the host's part towards a loaded plug-in: activates its servers with
// tables the way the host lays them out, and calls what activation filled in.
// The tables are raw rows of pointer-sized slots, prefilled with marks, so a
// test can see exactly which slots the plug-in wrote and which it left alone.
#pragma once

#include <string>
#include <vector>

#include "testhost/hosts/fake_host.h"
#include "testhost/plugin/plugin_library.h"

namespace testhost {

// The instance record as the host's tables lay it out: two handles (panel,
// node), the four doubles (color, gamma) at 8-byte alignment, then the three
// connection handles.
inline constexpr size_t InstanceValuesOffset = (2 * sizeof(void *) + 7) / 8 * 8;
inline constexpr size_t InstanceValuesEnd = InstanceValuesOffset + 4 * sizeof(double);
inline constexpr size_t InstanceRecordSize = InstanceValuesEnd + 3 * sizeof(void *);

// A mark that stands in a slot until the plug-in writes it.
const void *untouchedMark(int table, int slot);

inline constexpr int TableSlots = 12;
enum TableIndex { LocalTable, InstanceSlots, NotifySlots, InterfaceTable };

class HandlerSession {
  public:
    HandlerSession(const PluginLibrary &plugin, FakeHost &host);
    // Destroys the instances still alive, as the host does when it closes a scene.
    ~HandlerSession();
    HandlerSession(const HandlerSession &) = delete;
    HandlerSession &operator=(const HandlerSession &) = delete;

    int32_t activate(int32_t version = 3);

    // The rows the host handed to the last activation.
    const void *local[TableSlots];
    const void *instanceTable[TableSlots];
    const void *notifyTable[TableSlots];
    bool untouched(const void *const *table, int slot) const;

    // Calls through the filled slots. `create` names the instance after its
    // node in the host's call log.
    Instance create(FakeNode *node, const char **error = nullptr);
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
    FakeHost &host_;
    std::vector<Instance> live_;
};

class InterfaceSession {
  public:
    InterfaceSession(const PluginLibrary &plugin, FakeHost &host);

    // Activates with a local record whose slot 0 holds `instance`; slots 1 to
    // 3 start out as marks. `local` keeps what the plug-in left there.
    int32_t activate(Instance instance, int32_t version = 3);
    int32_t activateWithoutLocal(int32_t version = 3);
    const void *local[TableSlots];
    PanelId panel() const { return static_cast<PanelId>(const_cast<void *>(local[1])); }

  private:
    FakeHost &host_;
    ActivateFunc activate_;
};

}  // namespace testhost
