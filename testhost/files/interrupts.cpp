#include "testhost/files/interrupts.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>

#include <thread>

#include "testhost/files/process.h"
#include "testhost/files/system_files.h"
#else
#include <unistd.h>
#endif

namespace testhost {

#if defined(_WIN32)
using SystemChar = wchar_t;
// The longest path the wide-character API takes.
constexpr size_t PathCapacity = 32768;
#else
using SystemChar = char;
constexpr size_t PathCapacity = 4096;  // PATH_MAX: no longer path can be created
#endif

// An entry of the list. A handler reads `path` while `live` is set; the
// buffer is never freed or moved, and it is only written while interrupts
// are held, so a handler never reads it half written.
struct Entry {
    std::atomic<bool> claimed{false};
    std::atomic<bool> live{false};
    std::atomic<bool> holdsOld{false};  // the user's old file is under this name for now
    std::atomic<intptr_t> handle{-1};   // the file's, while it is open
    Entry *next = nullptr;
    SystemChar path[PathCapacity] = {};
};

namespace {

std::atomic<Entry *> firstEntry{nullptr};

Entry *claimEntry() {
    for (Entry *entry = firstEntry.load(); entry != nullptr; entry = entry->next) {
        bool expected = false;
        if (entry->claimed.compare_exchange_strong(expected, true)) return entry;
    }
    auto *entry = new Entry;  // kept for the life of the process, for reuse
    entry->claimed.store(true);
    entry->next = firstEntry.load();
    while (!firstEntry.compare_exchange_weak(entry->next, entry)) {
    }
    return entry;
}

// Removes every listed file but one that holds a user's old file: atomic
// loads and the system's removal only, as a signal handler may. An old file
// under such a name (a crash in the middle of putting outputs in place) is
// left where it is rather than lost. `closing`: on Windows, close a file that
// is still open first, for a process about to be terminated, whose handles
// Windows closes in its own time (an ending process closes its own).
bool removeListed(bool closing = false) {
    static_cast<void>(closing);
    bool any = false;
    for (Entry *entry = firstEntry.load(); entry != nullptr; entry = entry->next) {
        if (!entry->live.load() || entry->holdsOld.load()) continue;
        any = true;
#if defined(_WIN32)
        // Windows removes an open file only once its last handle is closed.
        const intptr_t handle = closing ? entry->handle.exchange(-1) : -1;
        if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
        DeleteFileW(entry->path);
#else
        unlink(entry->path);
#endif
    }
    return any;
}

#if defined(_WIN32)

// Held while the list changes and while outputs are renamed; the console
// handler runs on a thread of its own and takes it before it removes anything.
CRITICAL_SECTION &listLock() {
    static CRITICAL_SECTION *lock = [] {
        static CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        return &section;
    }();
    return *lock;
}

// The exit status of an interrupt that has come, 0 before one comes. Noted
// before the handler waits for the lock, so that outputs going into place
// meanwhile see it and are put back.
std::atomic<UINT> pendingStatus{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
    UINT status = 0;
    switch (event) {
        case CTRL_C_EVENT: status = 130; break;
        case CTRL_BREAK_EVENT: status = 131; break;
        case CTRL_CLOSE_EVENT: status = 129; break;
        default: return FALSE;
    }
    pendingStatus.store(status);
    EnterCriticalSection(&listLock());
    removeListed(true);
    // Not ExitProcess: the threads it kills may hold the runtime's locks that
    // its own clean-up would wait for.
    TerminateProcess(GetCurrentProcess(), status);
    return TRUE;
}

// How deep the holds of the thread that owns the lock go; only that thread
// touches it.
int holdDepth = 0;

// A crash (of a plug-in, most likely) removes the temporaries too, and then
// goes on as the crash it is. The first thread to crash does it; another
// that crashes meanwhile waits for the end, so that no two end the process
// at once (the loader's own clean-up then fails).
std::atomic<bool> crashing{false};

void removeOnceOnCrash() {
    if (crashing.exchange(true)) Sleep(INFINITE);
    // The process is terminated next, whose handles Windows closes in its
    // own time: closed here, the files go now.
    removeListed(true);
}

// Before a crash ends the process with its own status (process.h).
const char *onCrash() {
    removeOnceOnCrash();
    return nullptr;
}

// abort(), std::terminate: the runtime ends the process when this returns.
void onAbort(int) { removeOnceOnCrash(); }

#else

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Interrupts are held for the whole process, not one thread: the signal may
// be delivered to any thread (a plug-in may have threads of its own). While
// they are held a handler only notes the signal, and the last hold to end
// ends the run. A crash signal that was sent (kill, abort) waits the same way.
std::atomic<int> holdDepth{0};
std::atomic<int> pendingSignal{0};
std::atomic<int> pendingCrash{0};

void endInterrupted(int signal) {
    removeListed();
    _exit(128 + signal);
}

void onInterrupt(int signal) {
    // Noted first: a hold that ends in between then finds it.
    pendingSignal.store(signal);
    if (holdDepth.load() > 0) return;
    endInterrupted(signal);
}

// A crash removes the temporaries too, and then goes on as the crash it is:
// the handler that was there before (a sanitizer's, or the default that ends
// the process) takes it from here.
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t CrashSignalCount = sizeof CrashSignals / sizeof CrashSignals[0];
struct sigaction crashHandlersBefore[CrashSignalCount];

void restoreCrashHandler(int signal) {
    for (size_t i = 0; i < CrashSignalCount; ++i) {
        if (CrashSignals[i] == signal) sigaction(signal, &crashHandlersBefore[i], nullptr);
    }
}

void onCrash(int signal, siginfo_t *information, void *) {
    const bool sent = information == nullptr || information->si_code <= 0;
    if (sent) {
        pendingCrash.store(signal);
        if (holdDepth.load() > 0) return;
    }
    removeListed();
    restoreCrashHandler(signal);
    // A fault comes back when its instruction runs again; a signal that was
    // sent is sent again.
    if (sent) raise(signal);
}

void endCrashed(int signal) {
    removeListed();
    restoreCrashHandler(signal);
    raise(signal);
}

#endif

// Every change of the list is made with interrupts held.
using ListChange = InterruptsHeld;

}  // namespace

void removeTemporariesOnInterrupt() {
#if defined(_WIN32)
    listLock();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    endCrashesWithTheirStatus(onCrash);
    std::signal(SIGABRT, onAbort);
#else
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : InterruptSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : InterruptSignals) {
        // A signal ignored on entry stays ignored: nohup, a shell's background job.
        struct sigaction before = {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction crash = {};
    crash.sa_sigaction = onCrash;
    crash.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&crash.sa_mask);
    for (size_t i = 0; i < CrashSignalCount; ++i)
        sigaction(CrashSignals[i], &crash, &crashHandlersBefore[i]);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool removeListedTemporaries() {
#if !defined(_WIN32)
    // Outputs going into place on another thread finish, or are put back, first.
    while (holdDepth.load() > 0) usleep(1000);
#endif
    ListChange change;
    return removeListed();
}

bool interruptPending() {
#if defined(_WIN32)
    return pendingStatus.load() != 0;
#else
    return pendingSignal.load() != 0 || pendingCrash.load() != 0;
#endif
}

void interruptNow() {
#if defined(_WIN32)
    // As the console does it: the handler on a thread of its own, which
    // notes the interrupt at once and then waits for the lock.
    std::thread([] { onConsoleEvent(CTRL_C_EVENT); }).detach();
    while (pendingStatus.load() == 0) Sleep(1);
#else
    raise(SIGINT);
#endif
}

void ListedTemporary::list(const std::string &path, intptr_t handle) {
    forget();
    ListChange change;
    Entry *entry = claimEntry();
    entry->handle.store(handle);
    entry->holdsOld.store(false);
#if defined(_WIN32)
    const std::wstring name = systemPath(path);
#else
    const std::string &name = path;
#endif
    // A longer path cannot be created, so it need not be listed whole.
    const size_t length = name.size() < PathCapacity ? name.size() : PathCapacity - 1;
    for (size_t i = 0; i < length; ++i) entry->path[i] = name[i];
    entry->path[length] = 0;
    entry->live.store(true);
    entry_ = entry;
}

void ListedTemporary::closed() {
    if (entry_ != nullptr) entry_->handle.store(-1);
}

void ListedTemporary::holdsOldFile(bool holds) {
    if (entry_ != nullptr) entry_->holdsOld.store(holds);
}

void ListedTemporary::forget() {
    if (entry_ == nullptr) return;
    ListChange change;
    entry_->handle.store(-1);
    entry_->live.store(false);
    entry_->holdsOld.store(false);
    entry_->claimed.store(false);
    entry_ = nullptr;
}

InterruptsHeld::InterruptsHeld() {
#if defined(_WIN32)
    EnterCriticalSection(&listLock());
    ++holdDepth;
#else
    holdDepth.fetch_add(1);
#endif
}

InterruptsHeld::~InterruptsHeld() {
#if defined(_WIN32)
    // The interrupt that came meanwhile ends the run here, as it would have
    // at once: not the thread that goes on.
    if (--holdDepth == 0 && pendingStatus.load() != 0) {
        removeListed(true);
        TerminateProcess(GetCurrentProcess(), pendingStatus.load());
    }
    LeaveCriticalSection(&listLock());
#else
    if (holdDepth.fetch_sub(1) != 1) return;
    if (pendingSignal.load() != 0) endInterrupted(pendingSignal.load());
    if (pendingCrash.load() != 0) endCrashed(pendingCrash.load());
#endif
}

#if defined(_WIN32)
CrashStack::CrashStack() = default;
CrashStack::~CrashStack() = default;
#else
// Enough for the handler, which only walks the list and removes files.
constexpr size_t CrashStackBytes = 64 * 1024;

CrashStack::CrashStack() {
    stack_t current = {};
    // A thread that has one already (a sanitizer's) keeps it.
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    memory_ = std::malloc(CrashStackBytes);
    if (memory_ == nullptr) return;
    stack_t stack = {};
    stack.ss_sp = memory_;
    stack.ss_size = CrashStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(memory_);
        memory_ = nullptr;
    }
}

CrashStack::~CrashStack() {
    if (memory_ == nullptr) return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory_);
}
#endif

}  // namespace testhost
