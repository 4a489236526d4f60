// Linux: handlers for the signals a crash raises, on an alternate stack.
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "testhost/runner/crash_capture.h"

namespace testhost {
namespace {

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t CrashSignalCount = sizeof CrashSignals / sizeof CrashSignals[0];
struct sigaction handlersBefore[CrashSignalCount];

RunStatus *runStatus = nullptr;
char pluginFileName[ModuleNameBytes] = {};

// How near the stack pointer a fault must lie to be the stack running out:
// the guard page below it, touched by a call or a frame's first store.
constexpr uintptr_t StackEdge = 64 * 1024;
constexpr size_t AlternateStackBytes = 128 * 1024;
thread_local void *alternateStack = nullptr;

const char *finalNameOf(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void copyName(char *to, const char *from) {
    size_t i = 0;
    for (; from[i] != '\0' && i + 1 < ModuleNameBytes; ++i) to[i] = from[i];
    to[i] = '\0';
}

uintptr_t programCounter(const void *context) {
    const auto *user = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(user->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(user->uc_mcontext.gregs[REG_EIP]);
#else
    (void)user;
    return 0;
#endif
}

uintptr_t stackPointer(const void *context) {
    const auto *user = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(user->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(user->uc_mcontext.gregs[REG_ESP]);
#else
    (void)user;
    return 0;
#endif
}

// The innermost frame in the plug-in, from the handler's own frame outwards.
// Each is a return address: the call is the byte before it.
void findPluginFrame(CrashRecord *crash) {
    void *frames[64];
    const int count = backtrace(frames, 64);
    for (int i = 1; i < count; ++i) {
        const uintptr_t call = reinterpret_cast<uintptr_t>(frames[i]) - 1;
        CodePlace place;
        describeCodePlace(call, &place);
        if (place.module[0] != '\0' && std::strcmp(place.module, pluginFileName) == 0) {
            crash->pluginPlace = place;
            return;
        }
    }
}

// Another thread's crash is being noted: that is the report, and this one
// waits for it (a moment at most: a handler that faults in turn never ends
// its note) before it ends the process too.
void waitForTheRecord(const CrashRecord &crash) {
    for (int waited = 0; waited < 1000 && crash.state.load() == 1; ++waited) {
        const timespec millisecond = {0, 1000 * 1000};
        nanosleep(&millisecond, nullptr);
    }
}

void restoreHandler(int signal) {
    for (size_t i = 0; i < CrashSignalCount; ++i) {
        if (CrashSignals[i] == signal) sigaction(signal, &handlersBefore[i], nullptr);
    }
}

void onCrash(int signal, siginfo_t *information, void *context) {
    CrashRecord &crash = runStatus->crash;
    if (claimCrashRecord(crash, signal == SIGABRT ? CrashKind::Abort : CrashKind::Signal,
                         static_cast<uint32_t>(signal), threadCallSlotIndex())) {
        const uintptr_t pc = programCounter(context);
        const auto faultAddress = reinterpret_cast<uintptr_t>(information->si_addr);
        const uintptr_t sp = stackPointer(context);
        crash.stackOverflow = (signal == SIGSEGV || signal == SIGBUS) && sp != 0 &&
                              faultAddress + StackEdge > sp && faultAddress < sp + StackEdge;
        describeCodePlace(pc, &crash.place);
        if (std::strcmp(crash.place.module, pluginFileName) != 0) findPluginFrame(&crash);
        crash.state.store(2);
    } else {
        waitForTheRecord(crash);
    }
    restoreHandler(signal);
    // A fault comes back when its instruction runs again, now to the handler
    // before; a signal that was sent (abort, kill) is sent again.
    if (information == nullptr || information->si_code <= 0) raise(signal);
}

}  // namespace

void noteExit() {
    CrashRecord &crash = runStatus->crash;
    if (!claimCrashRecord(crash, CrashKind::Exit, 0, threadCallSlotIndex())) return;
    describeCodePlace(reinterpret_cast<uintptr_t>(__builtin_return_address(0)), &crash.place);
    findPluginFrame(&crash);
    crash.state.store(2);
}

void describeCodePlace(uintptr_t address, CodePlace *place) {
    place->address = address;
    place->offset = 0;
    place->module[0] = '\0';
    Dl_info found;
    if (address == 0 || dladdr(reinterpret_cast<void *>(address), &found) == 0 ||
        found.dli_fname == nullptr)
        return;
    place->offset = address - reinterpret_cast<uintptr_t>(found.dli_fbase);
    const char *name = finalNameOf(found.dli_fname);
    // The program itself may come without a name.
    copyName(place->module, *name != '\0' ? name : "ostrel-host");
}

void captureCrashes(RunStatus *status, const std::string &pluginName) {
    runStatus = status;
    copyName(pluginFileName, pluginName.c_str());
    // backtrace loads the unwinder the first time: not in a handler.
    void *frames[4];
    backtrace(frames, 4);
    prepareThreadForCrashes();
    struct sigaction action = {};
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < CrashSignalCount; ++i) sigaction(CrashSignals[i], &action, &handlersBefore[i]);
}

void prepareThreadForCrashes() {
    stack_t current = {};
    // A thread that has one already (a sanitizer's) keeps it.
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    void *memory = std::malloc(AlternateStackBytes);
    if (memory == nullptr) return;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = AlternateStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(memory);
        return;
    }
    alternateStack = memory;
}

void releaseThreadForCrashes() {
    if (alternateStack == nullptr) return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(alternateStack);
    alternateStack = nullptr;
}

}  // namespace testhost
