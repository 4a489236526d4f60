/*
 * Turns a text such as "rename:2,unlink:1" into a small fixed table of faults, then counts calls
 * against it to decide which one fails. injectFaults fills the table through parseOne, and
 * faultAt, asked before each call, advances the counters and marks a fault once it has come.
 * injectedFaultsCame reads those marks. The table is shared by the whole process, and only its
 * first faultCount entries mean anything.
 */
#include "testhost/files/faults.h"

#include <charconv>

#include "testhost/files/interrupts.h"

namespace testhost {
namespace {

// Indexed by SystemCall value, so the order must match the enum; the assertion below compares only
// the counts.
constexpr const char *CallNames[] = {"create", "write",  "fsync",   "close",  "chmod",  "rename",
                                     "swap",   "unlink", "dirsync", "memory", "thread", "interrupt"};
constexpr int CallCount = sizeof CallNames / sizeof CallNames[0];
static_assert(CallCount == static_cast<int>(SystemCall::Interrupt) + 1);

struct Fault {
    SystemCall call = SystemCall::Create;
    int nth = 0;
    int seen = 0;
    bool came = false;
};

constexpr int MostFaults = 8;
Fault faults[MostFaults];
int faultCount = 0;

// Whether a call of kind `call` counts towards `fault`: an interrupt comes
// before the renames and swaps that put outputs in place or back.
bool counts(const Fault &fault, SystemCall call) {
    if (fault.call == SystemCall::Interrupt)
        return call == SystemCall::Rename || call == SystemCall::Swap;
    return fault.call == call;
}

bool parseOne(const std::string &text, Fault *fault) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = text.substr(0, colon);
    for (int i = 0; i < CallCount; ++i) {
        if (name != CallNames[i]) continue;
        const char *begin = text.data() + colon + 1;
        const char *end = text.data() + text.size();
        int nth = 0;
        const std::from_chars_result result = std::from_chars(begin, end, nth);
        // The number must fill the rest of the text: "rename:2x", "rename:" and "rename:0" are all
        // refused.
        if (begin == end || result.ptr != end || result.ec != std::errc() || nth < 1) return false;
        *fault = Fault{static_cast<SystemCall>(i), nth, 0, false};
        return true;
    }
    return false;
}

}  // namespace

const char *systemCallName(SystemCall call) { return CallNames[static_cast<int>(call)]; }

bool injectFaults(const std::string &text) {
    Fault parsed[MostFaults];
    int count = 0;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        // A ninth entry is refused before it could be written past the array; a trailing comma
        // fails too, as an empty entry.
        if (count == MostFaults ||
            !parseOne(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at),
                      &parsed[count])) {
            return false;
        }
        ++count;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Copied only once the whole text has parsed, so a bad text leaves the earlier faults and
    // their counters untouched.
    for (int i = 0; i < count; ++i) faults[i] = parsed[i];
    faultCount = count;
    return true;
}

void clearFaults() { faultCount = 0; }

bool faultAt(SystemCall call, std::string *reason) {
    bool fails = false;
    for (int i = 0; i < faultCount; ++i) {
        Fault &fault = faults[i];
        // Equality makes each fault come once. The loop goes on after a match so that later
        // entries count this call too: with "rename:1,rename:2", the first two renames fail.
        if (!counts(fault, call) || ++fault.seen != fault.nth) continue;
        fault.came = true;
        if (fault.call == SystemCall::Interrupt) {
            interruptNow();
            continue;
        }
        *reason = std::string("an injected fault (") + CallNames[static_cast<int>(call)] + " " +
                  std::to_string(fault.nth) + ")";
        fails = true;
    }
    return fails;
}

bool injectedFaultsCame() {
    // With no faults injected, the result is true.
    for (int i = 0; i < faultCount; ++i) {
        if (!faults[i].came) return false;
    }
    return true;
}

}  // namespace testhost
