// Which call into the plug-in each thread is making. A plug-in that crashes,
// ends its process or never returns leaves nothing to ask it, so every place
// that runs plug-in code marks the call on the calling thread's slot first: a
// report can then name what the host had asked of it ("evaluate of pixel
// (3, 0)"). The runner (testhost/runner/) keeps the slots in memory that its
// parent process still reads once the plug-in's process is gone; without
// that, the slots are the process's own and only a debugger reads them.
//
// A thread keeps its calls only once it has claimed a slot (CallSlotClaim);
// on any other thread the marks cost a test and nothing else, so the
// conformance suite and the benches run as they would without them.
#pragma once

#include <atomic>
#include <cstdint>

namespace testhost {

enum class PluginCall : uint32_t {
    None,
    LoadFile,  // the loader maps the file and runs its constructors
    Activation,
    Create,
    Evaluate,
    Save,
    Load,
    Destroy,
    Copy,
    Panel,       // a panel callback: the host reads or sets a value
    UnloadFile,  // the loader runs the file's destructors and unmaps it
};
// "load of the plug-in file", "activation", "create", "evaluate", ...
const char *pluginCallName(PluginCall call);

// What the sample of an evaluate is, for the report to name it.
enum class SampleKind : uint32_t {
    None,
    Pixel,         // sample = y * width + x of the render
    CurvePoint,    // sample = the point of the transfer curve
    CorpusSample,  // sample = the accuracy corpus's index
    BenchLoop,     // no one sample: a timed loop
    Inspection,    // the one sample inspect evaluates
};

// One thread's calls, alone on its cache line. Lock-free atomics only, so
// that a slot may live in memory two processes share.
struct alignas(64) CallSlot {
    std::atomic<uint32_t> claimed{0};
    std::atomic<uint32_t> call{0};      // the PluginCall running now, None between calls
    std::atomic<uint32_t> lastCall{0};  // the last one begun
    std::atomic<uint32_t> sampleKind{0};
    std::atomic<int64_t> sample{-1};
    std::atomic<uint64_t> thread{0};  // the system's id of the thread, where a hook sets it
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
              std::atomic<uint64_t>::is_always_lock_free);

// The slots threads claim from: `count` of them at `slots`, from now on.
// Until it is called, a pool of the process's own.
void useCallSlots(CallSlot *slots, int count);
// The calling thread's slot, or null.
CallSlot *threadCallSlot();
// The index of the calling thread's slot in the pool, or -1.
int threadCallSlotIndex();

// What a thread that claims a slot runs once it has it, and before it gives
// it back: the runner's plug-in process gives it an alternate signal stack.
struct CallThreadHooks {
    void (*claimed)();
    void (*released)();
};
void setCallThreadHooks(const CallThreadHooks &hooks);

// Claims a free slot for the calling thread while it lives; none when every
// slot is taken.
class CallSlotClaim {
  public:
    CallSlotClaim();
    ~CallSlotClaim();
    CallSlotClaim(const CallSlotClaim &) = delete;
    CallSlotClaim &operator=(const CallSlotClaim &) = delete;

  private:
    CallSlot *slot_ = nullptr;
};

// Marks `call` on the calling thread's slot while it lives, and what was
// marked before once it ends.
class PluginCallMark {
  public:
    explicit PluginCallMark(PluginCall call, SampleKind kind = SampleKind::None, int64_t sample = -1);
    ~PluginCallMark();
    PluginCallMark(const PluginCallMark &) = delete;
    PluginCallMark &operator=(const PluginCallMark &) = delete;

  private:
    CallSlot *slot_;
    uint32_t call_ = 0;
    uint32_t kind_ = 0;
    int64_t sample_ = -1;
};

// The sample the calling thread evaluates next, within a mark of Evaluate:
// one relaxed store to the thread's own line.
inline void markSample(int64_t sample) {
    if (CallSlot *slot = threadCallSlot()) slot->sample.store(sample, std::memory_order_relaxed);
}

}  // namespace testhost
