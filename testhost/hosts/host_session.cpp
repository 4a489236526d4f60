/*
 * Takes a plug-in through its life as a host would: activation hands it records full of traps,
 * comparison with those traps shows which slots it wrote, and all later calls go through the
 * written slots. Activation has to come first, because until then the slots still hold traps and
 * calling one ends the program. The list of live instances ties the calls together: creation adds
 * to it, destruction removes from it, and the session's destructor empties it. Instance names
 * reach a call log only when the session was built with a FakeHost.
 */
#include "testhost/hosts/host_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "testhost/plugin/plugin_calls.h"

namespace testhost {
namespace {

// By HostRecord.
const char *const RecordNames[] = {"node handler's local record", "instance table", "notify table",
                                   "interface's local record"};

// A slot the plug-in left alone holds no function of the plug-in: calling
// it would run whatever the trap's address holds, so the host stops here.
template <HostRecord Record>
void calledUntouchedSlot(int slot) {
    std::fprintf(stderr, "ostrel-host: called slot %d of the %s, which the plug-in left unfilled\n", slot,
                 RecordNames[static_cast<int>(Record)]);
    std::abort();
}

// The record kind is part of the trap's type, so a stray call can name its table. A slot is
// recognised as untouched only when it is compared with the trap of the same kind.
template <HostRecord Record, typename Table>
Table marked() {
    return Table::template withTraps<calledUntouchedSlot<Record>>();
}

ActivateFunc activationOf(const PluginLibrary &plugin, const char *className) {
    const ServerEntry *server = findServer(plugin, className);
    return server ? server->activate : nullptr;
}

}  // namespace

// Leaves host_ null, which turns off the naming of instances and samples.
HandlerSession::HandlerSession(const PluginLibrary &plugin, ServiceLookup lookup)
    : local(marked<HostRecord::HandlerLocal, HostTable<NodeHandlerLocal>>()),
      instances(marked<HostRecord::Instance, HostTable<InstanceTable>>()),
      notify(marked<HostRecord::Notify, HostTable<NotifyTable>>()),
      plugin_(plugin),
      lookup_(lookup),
      host_(nullptr) {
    // These replace the traps in slots 0 and 2, so they must follow the trap filling. They point
    // into this very object, which a copy of the session would not follow.
    local.record.instance = &instances.record;
    local.record.notify = &notify.record;
}

HandlerSession::HandlerSession(const PluginLibrary &plugin, FakeHost &host)
    : HandlerSession(plugin, host.lookup()) {
    // The constructor delegated to has just set host_ to null, so the host can only be stored here
    // in the body.
    host_ = &host;
}

// Goes from newest to oldest. The loop ends because destroy() takes the handle off the list
// itself.
HandlerSession::~HandlerSession() {
    while (!live_.empty()) destroy(live_.back());
}

// Does not put the traps back first, so after a second activation the records still show what an
// earlier one wrote.
int32_t HandlerSession::activate(int32_t version) {
    const ActivateFunc activateHandler = activationOf(plugin_, "NodeHandler");
    if (activateHandler == nullptr) return -1;
    const PluginCallMark mark(PluginCall::Activation);
    return activateHandler(version, lookup_, &local.record, nullptr);
}

bool HandlerSession::untouched(HostRecord record, int slot) const {
    switch (record) {
        case HostRecord::HandlerLocal:
            // Slots 0 and 2 hold the host's own pointers instead of traps, so they are compared
            // with the addresses the constructor stored.
            if (slot == 0) return local.record.instance == &instances.record;
            if (slot == 2) return local.record.notify == &notify.record;
            return local.holdsTrap<calledUntouchedSlot<HostRecord::HandlerLocal>>(slot);
        case HostRecord::Instance:
            return instances.holdsTrap<calledUntouchedSlot<HostRecord::Instance>>(slot);
        case HostRecord::Notify: return notify.holdsTrap<calledUntouchedSlot<HostRecord::Notify>>(slot);
        case HostRecord::InterfaceLocal: break;  // InterfaceSession's
    }
    return false;
}

// A slot counts as empty when it still holds its trap or when the plug-in wrote null. With both
// create and evaluate empty, the answer is "create".
const char *HandlerSession::emptyNeededSlot() const {
    if (!filled(&InstanceTable::create)) return "create";
    if (!filled(&InstanceTable::destroy)) return "destroy";
    if (!filled(&NodeHandlerLocal::evaluate)) return "evaluate";
    return nullptr;
}

std::string HandlerSession::emptySlotReason(const char *slot) {
    return std::string("NodeHandler activation left the ") + slot + " slot empty";
}

Instance HandlerSession::open(NodeId node, std::string *error) {
    const int32_t result = activate();
    if (result == -1) {
        *error = "the plug-in has no NodeHandler server";
        return nullptr;
    }
    if (result != ActivateOk) {
        *error = "NodeHandler activation returned " + std::to_string(result);
        return nullptr;
    }
    // Has to come before create(): calling a slot that still holds its trap would abort instead of
    // giving a reason.
    if (const char *slot = emptyNeededSlot()) {
        *error = emptySlotReason(slot);
        return nullptr;
    }
    const char *failure = nullptr;
    Instance instance = create(node, &failure);
    if (instance == nullptr) {
        *error = std::string("the plug-in created no instance: ") + (failure ? failure : "no reason");
    }
    return instance;
}

Instance HandlerSession::create(NodeId node, const char **error) {
    // Gives the plug-in somewhere to write its reason when the caller passed no place for one.
    const char *ignored = nullptr;
    Instance instance;
    {
        // The inner block ends the mark as soon as the plug-in returns, so the bookkeeping below
        // runs outside it.
        const PluginCallMark mark(PluginCall::Create);
        instance = instances.record.create(nullptr, node, error ? error : &ignored);
    }
    if (instance != nullptr) live_.push_back(instance);
    return instance;
}

Instance HandlerSession::create(FakeNode *node, const char **error) {
    // The cast picks the NodeId overload, which does the creating and tracking. The name can only
    // be given afterwards, since the handle does not exist while the plug-in is still creating.
    Instance instance = create(reinterpret_cast<NodeId>(node), error);
    if (instance != nullptr && host_ != nullptr)
        host_->nameObject(instance, "instance(" + node->name + ")");
    return instance;
}

// The handle leaves the list before the plug-in sees it, so the destructor will not destroy it a
// second time.
void HandlerSession::destroy(Instance instance) {
    std::erase(live_, instance);
    const PluginCallMark mark(PluginCall::Destroy);
    instances.record.destroy(instance);
}

// open() does not check the copy, load and save slots, so ask filled() before calling through
// them. The plug-in's message pointer is passed back unchanged.
const char *HandlerSession::copy(Instance target, Instance source) {
    const PluginCallMark mark(PluginCall::Copy);
    return instances.record.copy(target, source);
}

const char *HandlerSession::load(Instance instance, const LoadState *state) {
    const PluginCallMark mark(PluginCall::Load);
    return instances.record.load(instance, state);
}

const char *HandlerSession::save(Instance instance, const SaveState *state) {
    const PluginCallMark mark(PluginCall::Save);
    return instances.record.save(instance, state);
}

void HandlerSession::evaluate(Instance instance, FakeSample &sample, FakeValue *value) {
    // Named before the call so that whatever the plug-in logs during evaluation can already show
    // the name.
    if (host_ != nullptr) host_->nameObject(sample.access(), "sample");
    const PluginCallMark mark(PluginCall::Evaluate, SampleKind::Inspection, 0);
    local.record.evaluate(instance, sample.access(), nullptr, reinterpret_cast<NodeValue>(value));
}

int32_t HandlerSession::inputEvent(FakeInput *input, Instance instance, int32_t eventType) {
    return input->onEvent(instance, nullptr, eventType, 0);
}

void *HandlerSession::notifyFirst() { return notify.record.first(this, 7); }

void HandlerSession::notifySecond() { notify.record.second(this); }

void *HandlerSession::notifyThird() { return notify.record.third(this, 7, 0.5); }

const void *const *HandlerSession::handles(Instance instance) {
    return static_cast<const void *const *>(instance);
}

// With 8-byte pointers the offset is (16 + 7) / 8 * 8 = 16, with 4-byte pointers (8 + 7) / 8 * 8 =
// 8. Elements 0 to 2 are the color and element 3 the gamma.
const double *HandlerSession::values(Instance instance) {
    return reinterpret_cast<const double *>(static_cast<const char *>(instance) + InstanceValuesOffset);
}

InterfaceSession::InterfaceSession(const PluginLibrary &plugin, FakeHost &host)
    : local(marked<HostRecord::InterfaceLocal, HostTable<NodeInterfaceLocal>>()),
      host_(host),
      activate_(activationOf(plugin, "NodeInterface")) {}

int32_t InterfaceSession::activate(Instance instance, int32_t version) {
    if (activate_ == nullptr) return -1;
    // Fresh traps, so that slots written by an earlier activation do not count for this one. The
    // instance must be stored after this, since the assignment overwrites slot 0 as well.
    local = marked<HostRecord::InterfaceLocal, HostTable<NodeInterfaceLocal>>();
    local.record.instance = instance;
    const PluginCallMark mark(PluginCall::Activation);
    return activate_(version, host_.lookup(), &local.record, nullptr);
}

// Leaves `local` alone, so panel() and untouched() still describe the last activate().
int32_t InterfaceSession::activateWithoutLocal(int32_t version) {
    if (activate_ == nullptr) return -1;
    const PluginCallMark mark(PluginCall::Activation);
    return activate_(version, host_.lookup(), nullptr, nullptr);
}

bool InterfaceSession::untouched(int slot) const {
    return local.holdsTrap<calledUntouchedSlot<HostRecord::InterfaceLocal>>(slot);
}

}  // namespace testhost
