#include "testhost/files/interrupts.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>

#include "testhost/files/system_files.h"
#else
#include <pthread.h>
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

// An entry of the list. The interrupt handler reads `path` while `live` is
// set; the buffer is never freed or moved, so it reads a name of this run's
// files even when it comes at the worst moment.
struct Entry {
    std::atomic<bool> claimed{false};
    std::atomic<bool> live{false};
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

BOOL WINAPI onConsoleEvent(DWORD event) {
    UINT status = 0;
    switch (event) {
        case CTRL_C_EVENT: status = 130; break;
        case CTRL_BREAK_EVENT: status = 131; break;
        case CTRL_CLOSE_EVENT: status = 129; break;
        default: return FALSE;
    }
    EnterCriticalSection(&listLock());
    for (Entry *entry = firstEntry.load(); entry != nullptr; entry = entry->next) {
        if (entry->live.load()) DeleteFileW(entry->path);
    }
    ExitProcess(status);
}

// A crash (of a plug-in, most likely) removes the temporaries too, and then
// goes on as the crash it is.
LONG WINAPI onCrash(EXCEPTION_POINTERS *) {
    for (Entry *entry = firstEntry.load(); entry != nullptr; entry = entry->next) {
        if (entry->live.load()) DeleteFileW(entry->path);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

struct ListChange {
    ListChange() { EnterCriticalSection(&listLock()); }
    ~ListChange() { LeaveCriticalSection(&listLock()); }
};

#else

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : InterruptSignals) sigaddset(&set, signal);
    return set;
}

// Only what is safe in a signal handler: atomic loads, unlink and _exit.
void removeListed() {
    for (Entry *entry = firstEntry.load(); entry != nullptr; entry = entry->next) {
        if (entry->live.load()) unlink(entry->path);
    }
}

void onInterrupt(int signal) {
    removeListed();
    _exit(128 + signal);
}

// A crash (of a plug-in, most likely) removes the temporaries too, and then
// goes on as the crash it is: the handler that was there before (a
// sanitizer's, or the default that ends the process) takes it from here.
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction crashHandlersBefore[sizeof CrashSignals / sizeof CrashSignals[0]];

void onCrash(int signal) {
    removeListed();
    for (size_t i = 0; i < sizeof CrashSignals / sizeof CrashSignals[0]; ++i) {
        if (CrashSignals[i] == signal) sigaction(signal, &crashHandlersBefore[i], nullptr);
    }
    // A fault comes back when the instruction runs again; an abort is raised.
    if (signal == SIGABRT) raise(signal);
}

// The list changes with the interrupts of this thread held.
struct ListChange {
    sigset_t saved;
    ListChange() {
        const sigset_t set = interruptSet();
        pthread_sigmask(SIG_BLOCK, &set, &saved);
    }
    ~ListChange() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
};

#endif

}  // namespace

void removeTemporariesOnInterrupt() {
#if defined(_WIN32)
    listLock();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    SetUnhandledExceptionFilter(onCrash);
#else
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    action.sa_mask = interruptSet();
    for (const int signal : InterruptSignals) sigaction(signal, &action, nullptr);
    struct sigaction crash = {};
    crash.sa_handler = onCrash;
    crash.sa_flags = SA_NODEFER | SA_ONSTACK;
    for (size_t i = 0; i < sizeof CrashSignals / sizeof CrashSignals[0]; ++i) {
        sigaction(CrashSignals[i], &crash, &crashHandlersBefore[i]);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void ListedTemporary::list(const std::string &path) {
    forget();
    ListChange change;
    Entry *entry = claimEntry();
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

void ListedTemporary::forget() {
    if (entry_ == nullptr) return;
    ListChange change;
    entry_->live.store(false);
    entry_->claimed.store(false);
    entry_ = nullptr;
}

InterruptsHeld::InterruptsHeld() {
#if defined(_WIN32)
    EnterCriticalSection(&listLock());
#else
    const sigset_t set = interruptSet();
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
#endif
}

InterruptsHeld::~InterruptsHeld() {
#if defined(_WIN32)
    LeaveCriticalSection(&listLock());
#else
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
#endif
}

}  // namespace testhost
