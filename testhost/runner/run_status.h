// What the plug-in's process leaves for ostrel-host to read however it ends:
// the first bytes of the memory the two share (RunArea). The plug-in's
// process writes it, ostrel-host reads it, during the run and after it: the
// calls each thread is making (testhost/plugin/plugin_calls.h), the render's
// progress, and what a crash handler found. Lock-free atomics and plain
// bytes only, at fixed offsets, so that both processes see one layout.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "testhost/plugin/plugin_calls.h"

namespace testhost {

// Render threads (at most 256), the main thread, and a few to spare.
inline constexpr int RunCallSlots = 272;
inline constexpr size_t ModuleNameBytes = 256;

// A place in the code, as a crash report names it: the module's final name
// and the offset from where it was loaded ("mirp5_ostrel_64.p+0x13d0").
struct CodePlace {
    uint64_t address;
    uint64_t offset;               // from the module's start; meaningful when module[0] != 0
    char module[ModuleNameBytes];  // the module's final name, empty when none holds the address
};

// ThreadEnded: a thread ended in the middle of a call into the plug-in (it
// was ended, or the system ended it: Wine ends a thread whose stack overflows
// with no room left for a handler).
enum class CrashKind : uint32_t { None, Signal, Exception, Abort, Exit, ThreadEnded };

// Written once, by the first thread that crashes.
struct CrashRecord {
    // 0 nothing, 1 being written, 2 written; 3 written as it was raised, which
    // counts once the process ended with its code (Windows: the plug-in may
    // have handled it).
    std::atomic<uint32_t> state;
    uint32_t kind;           // CrashKind
    uint32_t code;           // the signal, or the Windows exception code
    int32_t slot;            // the crashing thread's call slot, -1 for a thread without one
    uint32_t stackOverflow;  // the fault lay at the end of the thread's stack
    CodePlace place;         // where the fault or the abort happened
    CodePlace pluginPlace;   // the innermost frame in the plug-in, where `place` lies elsewhere
};

// The first thread to get here takes the record (state 1) and gets true: it
// fills in the rest and then sets the state to 2. Every later one gets
// false. Lock-free, for signal and exception handlers.
inline bool claimCrashRecord(CrashRecord &crash, CrashKind kind, uint32_t code, int32_t slot) {
    uint32_t none = 0;
    if (!crash.state.compare_exchange_strong(none, 1)) return false;
    crash.kind = static_cast<uint32_t>(kind);
    crash.code = code;
    crash.slot = slot;
    return true;
}

struct RunStatus {
    uint32_t layout;  // RunStatusLayout, written by ostrel-host
    std::atomic<uint32_t> started;
    int32_t pixelWidth;  // of the render, for naming a pixel by its row and column
    // Where the plug-in was loaded, once it was: a handler that has no room
    // to name the module of an address (a stack overflow) leaves that here.
    uint64_t pluginBegin;
    uint64_t pluginEnd;
    std::atomic<int32_t> progressDone;
    std::atomic<int32_t> progressTotal;
    // Pixels kept in the plug-in's process's own memory (PixelsInRunner):
    // set by ostrel-host once it wrote them there (1) or, where it could
    // not, into the shared memory (2); and once it took the result (1).
    std::atomic<uint32_t> pixelsReady;
    std::atomic<uint32_t> pixelsTaken;
    CrashRecord crash;
    CallSlot slots[RunCallSlots];
};

// Changes whenever the layout above does: both sides are one program, but a
// mismatch costs nothing to refuse.
inline constexpr uint32_t RunStatusLayout = 0x5EA10001u + static_cast<uint32_t>(sizeof(RunStatus));

}  // namespace testhost
