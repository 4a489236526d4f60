/*
 * Keeps, for each thread that holds a slot, a record of the plug-in call it is in. A claim takes a
 * slot from the current pool and stores it in a thread-local pointer, which marks then use without
 * searching. Marks nest: each saves the outer call and sample and puts them back when it ends.
 * Without a claimed slot, marks do nothing.
 */
#include "testhost/plugin/plugin_calls.h"

namespace testhost {
namespace {

// Indexed by the value of PluginCall, so the order must match the enum; the assertion below checks
// only the count.
const char *const CallNames[] = {
    "no call",
    "load of the plug-in file",
    "activation",
    "create",
    "evaluate",
    "save",
    "load",
    "destroy",
    "copy",
    "a panel callback",
    "unload of the plug-in file",
};
static_assert(sizeof CallNames / sizeof CallNames[0] == static_cast<int>(PluginCall::UnloadFile) + 1);

constexpr int OwnSlotCount = 8;
CallSlot ownSlots[OwnSlotCount];

std::atomic<CallSlot *> pool{ownSlots};
std::atomic<int> poolSize{OwnSlotCount};
CallThreadHooks threadHooks = {nullptr, nullptr};

thread_local CallSlot *currentSlot = nullptr;

}  // namespace

const char *pluginCallName(PluginCall call) {
    const auto index = static_cast<uint32_t>(call);
    return index < sizeof CallNames / sizeof CallNames[0] ? CallNames[index] : "an unknown call";
}

// Pointer and count are stored separately, so call this before any thread claims a slot.
void useCallSlots(CallSlot *slots, int count) {
    pool.store(slots);
    poolSize.store(count);
}

CallSlot *threadCallSlot() { return currentSlot; }

int threadCallSlotIndex() {
    CallSlot *slot = currentSlot;
    return slot == nullptr ? -1 : static_cast<int>(slot - pool.load());
}

void setCallThreadHooks(const CallThreadHooks &hooks) { threadHooks = hooks; }

CallSlotClaim::CallSlotClaim() {
    // slot_ stays null here, so the inner claim's destructor leaves the outer claim's slot alone.
    if (currentSlot != nullptr) return;  // claimed further up this thread
    CallSlot *slots = pool.load();
    const int count = poolSize.load();
    for (int i = 0; i < count; ++i) {
        // Reset for each slot, because a failed exchange overwrites it with the value found.
        uint32_t free = 0;
        if (!slots[i].claimed.compare_exchange_strong(free, 1)) continue;
        slots[i].call.store(0);
        slots[i].lastCall.store(0);
        slots[i].sampleKind.store(0);
        slots[i].sample.store(-1);
        slots[i].thread.store(0);
        slot_ = currentSlot = &slots[i];
        if (threadHooks.claimed != nullptr) threadHooks.claimed();
        return;
    }
}

CallSlotClaim::~CallSlotClaim() {
    if (slot_ == nullptr) return;
    // Runs while the slot is still this thread's; once claimed is 0, another thread may take it.
    if (threadHooks.released != nullptr) threadHooks.released();
    currentSlot = nullptr;
    slot_->claimed.store(0);
}

PluginCallMark::PluginCallMark(PluginCall call, SampleKind kind, int64_t sample) : slot_(currentSlot) {
    if (slot_ == nullptr) return;
    call_ = slot_->call.load(std::memory_order_relaxed);
    kind_ = slot_->sampleKind.load(std::memory_order_relaxed);
    sample_ = slot_->sample.load(std::memory_order_relaxed);
    slot_->sampleKind.store(static_cast<uint32_t>(kind), std::memory_order_relaxed);
    slot_->sample.store(sample, std::memory_order_relaxed);
    slot_->lastCall.store(static_cast<uint32_t>(call), std::memory_order_relaxed);
    // Last, and released: whoever sees the call sees its sample.
    slot_->call.store(static_cast<uint32_t>(call), std::memory_order_release);
}

PluginCallMark::~PluginCallMark() {
    if (slot_ == nullptr) return;
    // lastCall is not restored: after a Panel (9) inside an Evaluate (4), call is 4 again and
    // lastCall stays 9.
    slot_->call.store(call_, std::memory_order_release);
    slot_->sampleKind.store(kind_, std::memory_order_relaxed);
    slot_->sample.store(sample_, std::memory_order_relaxed);
}

}  // namespace testhost
