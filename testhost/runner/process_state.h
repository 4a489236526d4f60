// What a plug-in may change of the process it runs in, which a host would
// inherit: the floating-point control state (SSE rounding, flush-to-zero and
// denormals-are-zero, the x87 precision, rounding and exception masks), the
// locale, the signal handlers (Windows: the C runtime's, and the console
// handlers the plug-in adds), the current folder and the umask; and, once the
// plug-in is unloaded, threads of its own still running. The plug-in's
// process captures them before the load and after each step, and each
// difference is a finding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testhost {

struct ProcessState {
    bool floatingPointKnown = false;
    uint32_t mxcsr = 0;
    uint16_t x87Control = 0;
    std::string locale;     // setlocale(LC_ALL, nullptr)
    std::string cppLocale;  // the C++ global locale's name
    // One entry per signal watched: its name, and what handles it in words.
    std::vector<std::pair<std::string, std::string>> signalHandlers;
    int consoleHandlers = 0;  // Windows: added by the plug-in, less those it removed
    std::string folder;
    unsigned fileMask = 0;
    std::vector<uint64_t> threads;  // the ids of the process's threads that may run plug-in code
};

ProcessState captureProcessState();

struct StateChange {
    std::string what;  // "the SSE rounding", "the locale", "the handler of SIGINT", ...
    std::string before;
    std::string after;
    // The floating-point state or the locale: a host's renderer would inherit
    // it, so a render, bench or accuracy run with it has failed.
    bool inherited = false;
    // A thread of the plug-in's left running once it is unloaded: it runs
    // code that is gone, and a host would crash; every command fails.
    bool fatal = false;
};

// Every difference from `before` to `after`, threads excepted.
std::vector<StateChange> stateChanges(const ProcessState &before, const ProcessState &after);
// Threads running now that `before` did not have: once the plug-in is
// unloaded, a thread of its own that still runs will run unmapped code.
// `after` is the state captured now; where it has such threads, they are
// looked for again for a while first (see ThreadEndingTime).
StateChange threadsLeft(const ProcessState &before, const ProcessState &after, bool *any);

// The words for the parts of the floating-point state (for the tests).
std::string sseRoundingWords(uint32_t mxcsr);
std::string x87PrecisionWords(uint16_t control);

// The system's parts (process_state_linux.cpp, process_state_windows.cpp).
void captureSystemState(ProcessState *state);
// A signal handler at `address`, in words: "a handler at MODULE+0xOFFSET".
std::string handlerAtWords(uintptr_t address);
// Windows: watches the plug-in's own calls to SetConsoleCtrlHandler through
// its import, once it is loaded (a call its start-up code made is not seen).
// Elsewhere nothing.
struct PluginLibrary;
void watchPluginHandlers(const PluginLibrary &plugin);

}  // namespace testhost
