// Interrupts and crashes on Windows: a console handler, on a thread of its
// own, and an unhandled-exception filter that remove this run's temporary
// files by their whole paths (a folder with outputs in it is held open, so
// that it stays where it is).
#include <windows.h>

#include <csignal>
#include <thread>

#include "testhost/files/interrupts.h"
#include "testhost/files/listed_files.h"
#include "testhost/files/process.h"
#include "testhost/files/windows_paths.h"

namespace testhost {

// The longest path the wide-character API takes.
struct ListedPlace {
    wchar_t path[32768] = {};
};

ListedPlace *newListedPlace() { return new ListedPlace; }

void setListedPlace(ListedPlace *place, const Folder &folder, const std::string &name) {
    const std::wstring path = systemPath(pathIn(folder, name));
    constexpr size_t Capacity = sizeof place->path / sizeof place->path[0];
    // A longer path cannot be created, so it need not be listed whole.
    const size_t length = path.size() < Capacity ? path.size() : Capacity - 1;
    for (size_t i = 0; i < length; ++i) place->path[i] = path[i];
    place->path[length] = 0;
}

void removeListedPlace(const ListedPlace &place, std::atomic<intptr_t> *handle, bool closing) {
    // Windows removes an open file only once its last handle is closed.
    const intptr_t open = closing ? handle->exchange(-1) : -1;
    if (open != -1) CloseHandle(reinterpret_cast<HANDLE>(open));
    DeleteFileW(place.path);
}

namespace {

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

// Set once an interrupt has come. Noted before the handler waits for the
// lock, so that outputs going into place meanwhile see it and are put back.
std::atomic<bool> pendingInterrupt{false};

// As the console's own handler ends a program it interrupts, whatever the
// event: with STATUS_CONTROL_C_EXIT, which cmd.exe and PowerShell take for
// an interrupt (a batch file asks whether to stop).
constexpr UINT InterruptedStatus = STATUS_CONTROL_C_EXIT;

[[noreturn]] void endInterrupted() {
    removeListed(true);
    // Not ExitProcess: the threads it kills may hold the runtime's locks that
    // its own clean-up would wait for.
    TerminateProcess(GetCurrentProcess(), InterruptedStatus);
    for (;;) Sleep(INFINITE);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    pendingInterrupt.store(true);
    EnterCriticalSection(&listLock());
    endInterrupted();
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

}  // namespace

void removeTemporariesOnInterrupt() {
    listLock();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    endCrashesWithTheirStatus(onCrash);
    std::signal(SIGABRT, onAbort);
}

bool removeListedTemporaries() {
    InterruptsHeld change;
    return removeListed(false);
}

bool interruptPending() { return pendingInterrupt.load(); }

void interruptNow() {
    // As the console does it: the handler on a thread of its own, which
    // notes the interrupt at once and then waits for the lock.
    std::thread([] { onConsoleEvent(CTRL_C_EVENT); }).detach();
    while (!pendingInterrupt.load()) Sleep(1);
}

InterruptsHeld::InterruptsHeld() {
    EnterCriticalSection(&listLock());
    ++holdDepth;
}

InterruptsHeld::~InterruptsHeld() {
    // The interrupt that came meanwhile ends the run here, as it would have
    // at once: not the thread that goes on.
    if (--holdDepth == 0 && pendingInterrupt.load()) endInterrupted();
    LeaveCriticalSection(&listLock());
}

}  // namespace testhost
