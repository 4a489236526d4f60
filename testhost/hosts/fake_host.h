// Recording fakes of the host's services. The host offers them by name through
// its look-up function; every call the plug-in makes into them is appended to
// one call log, in order, with its arguments, so that a test can compare the
// exact sequence of host calls. Handles the fakes hand out are named ("node1",
// "node1.Color", "panel1") and the log shows those names.
//
// The look-up function takes no context, so one FakeHost at a time is active:
// the one constructed last and not yet destroyed.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/host_api.h"

namespace testhost {

struct FakeNode;

struct FakeInput {
    FakeNode *node = nullptr;
    int32_t connectionType = 0;
    std::string name;
    InputEventFunc onEvent = nullptr;
    // A connected input overwrites the plug-in's buffer with `value`
    // (one double for connection type 2, three otherwise).
    bool connected = false;
    double value[3] = {};
};

struct FakeOutput {
    FakeNode *node = nullptr;
    int32_t connectionType = 0;
    std::string name;
};

struct FakeNode {
    std::string name;   // "node1"
    std::string title;  // what nodeTitle returns
    std::vector<std::unique_ptr<FakeInput>> inputs;
    std::vector<std::unique_ptr<FakeOutput>> outputs;
    FakeInput *input(const std::string &inputName) const;
};

// The slot behind a NodeValue handle: what setOutputValue delivered.
struct FakeValue {
    bool set = false;
    double value[3] = {};
};

struct FakePanel {
    int32_t kind = 0;
    const PanelControlRow *controls = nullptr;
    const PanelDataRow *data = nullptr;
    PanelGetFunc get = nullptr;
    PanelSetFunc set = nullptr;
    // The hint list as hintPanel received it, copied during the call (the
    // plug-in's list lives only for that call), terminating 0 included.
    std::vector<uintptr_t> hints;
    std::map<uint32_t, void *> dataById;
    Instance viewed = nullptr;
    bool destroyed = false;
    bool abandoned = false;  // left alive by the plug-in; never redrawn
};

// A sample record: the host's bytes, all non-zero, but for the gate pointer.
struct FakeSample {
    alignas(16) unsigned char bytes[1024];
    explicit FakeSample(bool gateOpen = true);
    SampleAccess *access() { return reinterpret_cast<SampleAccess *>(bytes); }
};

class FakeHost {
  public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    static FakeHost &active();

    // Services. Every service is offered until removed.
    ServiceLookup lookup() const;
    void removeService(const std::string &name);
    void offerService(const std::string &name);
    bool panelCreationFails = false;

    // Objects the test sets up.
    FakeNode *addNode(const std::string &title = "Ostrel(mirp5) (1)");
    FakeValue *addValue();
    void nameObject(const void *object, const std::string &name);
    std::string nameOf(const void *object) const;
    FakePanel *panel(PanelId id) const;
    FakeNode *node(NodeId id) const;

    // The call log. Recording can be switched off for threads and benchmarks.
    void record(std::string call);
    std::vector<std::string> calls() const;
    std::vector<std::string> takeCalls();
    void setRecording(bool on) { recording_.store(on); }
    bool recording() const { return recording_.load(std::memory_order_relaxed); }

    // The service tables, as the plug-in sees them. Slots the host does not
    // define hold traps that log the call, so a call through a wrong slot
    // shows in the log.
    const void *service(const std::string &name) const;

    // What the plug-in did that a host does not allow, in words: every call
    // into a slot the host leaves undefined, kept whether or not the call
    // log records.
    std::vector<std::string> faults() const;
    // Every panel the plug-in created and has not destroyed is added to the
    // faults, by name. The host forgets them from now on instead of
    // redrawing them as it goes: a command calls this once every instance is
    // destroyed, before the library is unloaded.
    void abandonLivePanels();

    // Acting as the user of a panel.
    void *userGet(PanelId id, uint32_t valueId) const;
    int32_t userSet(PanelId id, uint32_t valueId, const double *values) const;
    void userChange(PanelId id, int32_t eventKind) const;

    // Internal to the fakes.
    FakePanel *newPanel();
    void addFault(std::string fault);

  private:
    std::atomic<bool> recording_{true};
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> faults_;
    std::set<std::string> removed_;
    std::map<const void *, std::string> names_;
    std::vector<std::unique_ptr<FakeNode>> nodes_;
    std::vector<std::unique_ptr<FakeValue>> values_;
    std::vector<std::unique_ptr<FakePanel>> panels_;
};

}  // namespace testhost
