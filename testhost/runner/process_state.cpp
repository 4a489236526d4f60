/*
 * Takes snapshots of the process state that loaded code can change and puts the differences
 * between two of them into words. JobContext::checkpoint captures a snapshot, gives it with the
 * previous one to stateChanges, and after the unload gives it with the first one to threadsLeft.
 * The comparison is made on the worded values, so a difference shows up only if it changes the
 * text. The floating-point control registers belong to a thread, so snapshots compare meaningfully
 * only when taken on the same thread.
 */
#include "testhost/runner/process_state.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <locale>
#include <thread>

#include "testhost/runner/crash_capture.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace testhost {
namespace {

// Indexed by the two-bit rounding field, which MXCSR and the x87 control word encode alike, so the
// order must stay.
const char *const RoundingWords[] = {"to nearest", "downward", "upward", "toward zero"};

std::string onOff(bool on) { return on ? "on" : "off"; }

// Exception masks: the exceptions that trap, in words; all masked is the default.
std::string maskWords(uint32_t masks) {
    // In the order of the mask bits, 0 to 5, which both registers share.
    static const char *const Names[] = {"invalid",  "denormal",  "divide by zero",
                                        "overflow", "underflow", "inexact"};
    std::string unmasked;
    for (int bit = 0; bit < 6; ++bit) {
        // A set bit masks its exception, a clear one lets it trap: 0x3f gives "all masked", 0x3b
        // (bit 2 clear) "trapping divide by zero". Higher bits are ignored, so callers need not
        // strip them.
        if ((masks & (1u << bit)) == 0)
            unmasked += (unmasked.empty() ? "" : ", ") + std::string(Names[bit]);
    }
    return unmasked.empty() ? "all masked" : "trapping " + unmasked;
}

void compare(std::vector<StateChange> *changes, const char *what, const std::string &before,
             const std::string &after, bool inherited) {
    if (before != after) changes->push_back({what, before, after, inherited});
}

}  // namespace

// The field is bits 13 and 14: 0x1f80 gives 0, "to nearest"; 0x5f80 gives 2, "upward".
std::string sseRoundingWords(uint32_t mxcsr) { return RoundingWords[(mxcsr >> 13) & 3]; }

std::string x87PrecisionWords(uint16_t control) {
    // Bits 8 and 9: 0x037f gives 3, "64-bit"; 0x027f gives 2, "53-bit".
    switch ((control >> 8) & 3) {
        case 0: return "24-bit";
        case 2: return "53-bit";
        case 3: return "64-bit";
        default: return "reserved";
    }
}

std::string handlerAtWords(uintptr_t address) {
    CodePlace place;
    describeCodePlace(address, &place);
    char text[ModuleNameBytes + 64];
    // With no module name to count from, the raw address is all that can be told.
    if (place.module[0] == '\0') {
        std::snprintf(text, sizeof text, "a handler at 0x%llx", static_cast<unsigned long long>(address));
    } else {
        std::snprintf(text, sizeof text, "a handler at %s+0x%llx", place.module,
                      static_cast<unsigned long long>(place.offset));
    }
    return text;
}

ProcessState captureProcessState() {
    ProcessState state;
#if defined(__x86_64__) || defined(__i386__)
    // Stays unset on other processors, where stateChanges then skips the floating-point
    // comparisons.
    state.floatingPointKnown = true;
    state.mxcsr = _mm_getcsr();
    uint16_t control = 0;
    __asm__ volatile("fnstcw %0" : "=m"(control));
    state.x87Control = control;
#endif
    // A null locale only asks for the current one; the answer is copied because a later setlocale
    // may overwrite it.
    const char *locale = std::setlocale(LC_ALL, nullptr);
    state.locale = locale != nullptr ? locale : "";
    state.cppLocale = std::locale().name();
    captureSystemState(&state);
    return state;
}

std::vector<StateChange> stateChanges(const ProcessState &before, const ProcessState &after) {
    std::vector<StateChange> changes;
    if (before.floatingPointKnown && after.floatingPointKnown) {
        const uint32_t b = before.mxcsr;
        const uint32_t a = after.mxcsr;
        compare(&changes, "the SSE rounding", sseRoundingWords(b), sseRoundingWords(a), true);
        compare(&changes, "flush-to-zero", onOff(b & 0x8000), onOff(a & 0x8000), true);
        compare(&changes, "denormals-are-zero", onOff(b & 0x40), onOff(a & 0x40), true);
        // The shift brings MXCSR's mask bits 7 to 12 down to 0 to 5, where maskWords expects them;
        // the x87 control word has them there already.
        compare(&changes, "the SSE exception masks", maskWords(b >> 7), maskWords(a >> 7), true);
        const uint16_t bx = before.x87Control;
        const uint16_t ax = after.x87Control;
        compare(&changes, "the x87 precision", x87PrecisionWords(bx), x87PrecisionWords(ax), true);
        compare(&changes, "the x87 rounding", RoundingWords[(bx >> 10) & 3],
                RoundingWords[(ax >> 10) & 3], true);
        compare(&changes, "the x87 exception masks", maskWords(bx), maskWords(ax), true);
    }
    compare(&changes, "the locale", before.locale, after.locale, true);
    compare(&changes, "the C++ locale", before.cppLocale, after.cppLocale, true);
    for (const auto &entry : after.signalHandlers) {
        const std::string &signal = entry.first;
        const auto known = std::find_if(before.signalHandlers.begin(), before.signalHandlers.end(),
                                        [&signal](const auto &old) { return old.first == signal; });
        // A signal that the earlier snapshot does not list is reported as a change from "unknown".
        const std::string was = known != before.signalHandlers.end() ? known->second : "unknown";
        compare(&changes, ("the handler of " + signal).c_str(), was, entry.second, false);
    }
    compare(&changes, "the console handlers it added", std::to_string(before.consoleHandlers),
            std::to_string(after.consoleHandlers), false);
    compare(&changes, "the current folder", before.folder, after.folder, false);
    char beforeMask[16];
    char afterMask[16];
    // Octal, as umasks are usually written: 18 becomes "0022".
    std::snprintf(beforeMask, sizeof beforeMask, "%04o", before.fileMask);
    std::snprintf(afterMask, sizeof afterMask, "%04o", after.fileMask);
    compare(&changes, "the umask", beforeMask, afterMask, false);
    return changes;
}

namespace {

// Counts by thread id, so a thread that ended since `before` does not offset a new one.
size_t newThreads(const ProcessState &before, const ProcessState &now) {
    size_t count = 0;
    for (const uint64_t thread : now.threads) {
        if (std::find(before.threads.begin(), before.threads.end(), thread) == before.threads.end())
            ++count;
    }
    return count;
}

// A thread of ours that was joined may still be listed while the system
// finishes ending it, for longer on a busy machine; one the plug-in left
// runs on (and, in the runner, soon crashes in code that is gone). So a
// thread that looks new is looked for again, every millisecond, for up to
// this long before it counts.
constexpr auto ThreadEndingTime = std::chrono::milliseconds(200);

}  // namespace

// `before` has to date from before the plug-in was loaded, or its threads would pass as known. The
// change returned is filled in either way and means something only when `*any` is true.
StateChange threadsLeft(const ProcessState &before, const ProcessState &after, bool *any) {
    ProcessState now = after;
    size_t left = newThreads(before, now);
    const auto giveUp = std::chrono::steady_clock::now() + ThreadEndingTime;
    // With no new thread there is no wait at all; otherwise the loop ends as soon as the last one
    // is gone.
    while (left != 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = captureProcessState();
        left = newThreads(before, now);
    }
    *any = left != 0;
    // With 1 thread before and 3 now, 2 of them new, the text after reads "3, 2 of them started by
    // the plug-in...". The last value marks the finding fatal, which is what fatalChanges selects.
    return {"the threads running", std::to_string(before.threads.size()),
            std::to_string(now.threads.size()) + ", " + std::to_string(left) +
                " of them started by the plug-in and still running once it was unloaded",
            false, true};
}

}  // namespace testhost
