// Interrupts and crashes on Linux: signal handlers that remove this run's
// temporary files by their folders' descriptors (so wherever the folders
// have gone), then let the signal take its own course.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "testhost/files/interrupts.h"
#include "testhost/files/listed_files.h"

namespace testhost {

// The longest name a Linux folder holds is 255 bytes.
struct ListedPlace {
    int folder = -1;
    char name[256] = {};
};

ListedPlace *newListedPlace() { return new ListedPlace; }

void setListedPlace(ListedPlace *place, const Folder &folder, const std::string &name) {
    place->folder = static_cast<int>(folder.handle());
    // A longer name cannot be created, so it need not be listed whole.
    const size_t length = name.size() < sizeof place->name ? name.size() : sizeof place->name - 1;
    for (size_t i = 0; i < length; ++i) place->name[i] = name[i];
    place->name[length] = 0;
}

void removeListedPlace(const ListedPlace &place, std::atomic<intptr_t> *, bool) {
    unlinkat(place.folder, place.name, 0);
}

namespace {

constexpr int InterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};

// Interrupts are held for the whole process, not one thread: the signal may
// be delivered to any thread (a plug-in may have threads of its own). While
// they are held a handler only notes the signal, and the last hold to end
// ends the run. A crash signal that was sent (kill, abort) waits the same way.
std::atomic<int> holdDepth{0};
std::atomic<int> pendingSignal{0};
std::atomic<int> pendingCrash{0};

// The signal's own action again, and the signal once more, unblocked on this
// thread: the process dies of it, as the one who sent it expects.
void dieOf(int signal) {
    struct sigaction own = {};
    own.sa_handler = SIG_DFL;
    sigemptyset(&own.sa_mask);
    sigaction(signal, &own, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signal);
    // Only if the signal did not end the process (it cannot be blocked here).
    _exit(128 + signal);
}

void endInterrupted(int signal) {
    removeListed(false);
    dieOf(signal);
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
    removeListed(false);
    restoreCrashHandler(signal);
    // A fault comes back when its instruction runs again; a signal that was
    // sent is sent again.
    if (sent) raise(signal);
}

void endCrashed(int signal) {
    removeListed(false);
    restoreCrashHandler(signal);
    raise(signal);
}

}  // namespace

void removeTemporariesOnInterrupt() {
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
}

bool removeListedTemporaries() {
    // Outputs going into place on another thread finish, or are put back, first.
    while (holdDepth.load() > 0) usleep(1000);
    InterruptsHeld change;
    return removeListed(false);
}

bool interruptPending() { return pendingSignal.load() != 0 || pendingCrash.load() != 0; }

void interruptNow() { raise(SIGINT); }

InterruptsHeld::InterruptsHeld() { holdDepth.fetch_add(1); }

InterruptsHeld::~InterruptsHeld() {
    if (holdDepth.fetch_sub(1) != 1) return;
    if (pendingSignal.load() != 0) endInterrupted(pendingSignal.load());
    if (pendingCrash.load() != 0) endCrashed(pendingCrash.load());
}

}  // namespace testhost
