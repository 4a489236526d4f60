#include "testhost/hosts/host_session.h"

#include <algorithm>

#include "testhost/hosts/node_session.h"

namespace testhost {
namespace {

char marks[4][TableSlots];

template <typename Function>
Function slotAs(const void *slot) {
    return reinterpret_cast<Function>(const_cast<void *>(slot));
}

ActivateFunc activationOf(const PluginLibrary &plugin, const char *className) {
    const ServerEntry *server = findServer(plugin, className);
    return server ? server->activate : nullptr;
}

void fillMarks(const void **table, int index) {
    for (int slot = 0; slot < TableSlots; ++slot) table[slot] = untouchedMark(index, slot);
}

}  // namespace

const void *untouchedMark(int table, int slot) { return &marks[table][slot]; }

HandlerSession::HandlerSession(const PluginLibrary &plugin, FakeHost &host)
    : plugin_(plugin), host_(host) {
    fillMarks(local, LocalTable);
    fillMarks(instanceTable, InstanceSlots);
    fillMarks(notifyTable, NotifySlots);
    local[0] = instanceTable;
    local[2] = notifyTable;
}

HandlerSession::~HandlerSession() {
    while (!live_.empty()) destroy(live_.back());
}

int32_t HandlerSession::activate(int32_t version) {
    return activateNodeHandler(plugin_, host_.lookup(), local, version);
}

bool HandlerSession::untouched(const void *const *table, int slot) const {
    const int index = table == local ? LocalTable : table == instanceTable ? InstanceSlots : NotifySlots;
    if (table == local && (slot == 0 || slot == 2)) {
        return local[slot] == (slot == 0 ? static_cast<const void *>(instanceTable)
                                         : static_cast<const void *>(notifyTable));
    }
    return table[slot] == untouchedMark(index, slot);
}

Instance HandlerSession::create(FakeNode *node, const char **error) {
    const char *ignored = nullptr;
    using Create = Instance(OSTREL_CALL *)(void *, NodeId, const char **);
    Instance instance = slotAs<Create>(instanceTable[1])(nullptr, reinterpret_cast<NodeId>(node),
                                                         error ? error : &ignored);
    if (instance != nullptr) {
        host_.nameObject(instance, "instance(" + node->name + ")");
        live_.push_back(instance);
    }
    return instance;
}

void HandlerSession::destroy(Instance instance) {
    std::erase(live_, instance);
    slotAs<void(OSTREL_CALL *)(Instance)>(instanceTable[2])(instance);
}

const char *HandlerSession::copy(Instance target, Instance source) {
    return slotAs<const char *(OSTREL_CALL *)(Instance, Instance)>(instanceTable[3])(target, source);
}

const char *HandlerSession::load(Instance instance, const LoadState *state) {
    using Load = const char *(OSTREL_CALL *)(Instance, const LoadState *);
    return slotAs<Load>(instanceTable[4])(instance, state);
}

const char *HandlerSession::save(Instance instance, const SaveState *state) {
    using Save = const char *(OSTREL_CALL *)(Instance, const SaveState *);
    return slotAs<Save>(instanceTable[5])(instance, state);
}

void HandlerSession::evaluate(Instance instance, FakeSample &sample, FakeValue *value) {
    host_.nameObject(sample.access(), "sample");
    slotAs<EvaluateFunc>(local[3])(instance, sample.access(), nullptr,
                                   reinterpret_cast<NodeValue>(value));
}

int32_t HandlerSession::inputEvent(FakeInput *input, Instance instance, int32_t eventType) {
    return input->onEvent(instance, nullptr, eventType, 0);
}

void *HandlerSession::notifyFirst() {
    return slotAs<void *(OSTREL_CALL *)(void *, int32_t)>(notifyTable[0])(this, 7);
}

void HandlerSession::notifySecond() { slotAs<void(OSTREL_CALL *)(void *)>(notifyTable[1])(this); }

void *HandlerSession::notifyThird() {
    using Third = void *(OSTREL_CALL *)(void *, int32_t, double);
    return slotAs<Third>(notifyTable[2])(this, 7, 0.5);
}

const void *const *HandlerSession::handles(Instance instance) {
    return static_cast<const void *const *>(instance);
}

const double *HandlerSession::values(Instance instance) {
    return reinterpret_cast<const double *>(static_cast<const char *>(instance) + InstanceValuesOffset);
}

InterfaceSession::InterfaceSession(const PluginLibrary &plugin, FakeHost &host)
    : host_(host), activate_(activationOf(plugin, "NodeInterface")) {
    fillMarks(local, InterfaceTable);
}

int32_t InterfaceSession::activate(Instance instance, int32_t version) {
    if (activate_ == nullptr) return -1;
    fillMarks(local, InterfaceTable);
    local[0] = instance;
    return activate_(version, host_.lookup(), local, nullptr);
}

int32_t InterfaceSession::activateWithoutLocal(int32_t version) {
    if (activate_ == nullptr) return -1;
    return activate_(version, host_.lookup(), nullptr, nullptr);
}

}  // namespace testhost
