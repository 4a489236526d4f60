// What an interrupted run leaves: nothing. Every temporary file and lock of
// this run is listed here while it exists, and an interrupt removes them all
// before the process ends. On Linux that is SIGINT, SIGTERM, SIGHUP, SIGQUIT
// and SIGXCPU (a signal ignored on entry, as under nohup, stays ignored);
// once they are removed, the signal's own action is restored and the signal
// raised again, so that the process dies of it and a shell that runs it in a
// loop stops there, as it does for git or coreutils (exiting with 130 would
// let the loop go on). On Windows it is Ctrl-C, Ctrl-Break and a closed
// console, and the process ends as the console's own handler ends it, with
// STATUS_CONTROL_C_EXIT. A crash (a plug-in's fault, an abort) removes them
// too before it takes its course. SIGXFSZ is ignored, so that a file over the
// size limit (`ulimit -f`) is an ordinary write error, and SIGPIPE, so that a
// closed pipe on standard output is an error the program reports rather than
// a silent death.
//
// interrupts.cpp keeps the list for both systems; interrupts_linux.cpp and
// interrupts_windows.cpp (chosen by CMake) hold each system's handlers.
#pragma once

#include <cstdint>
#include <string>

#include "testhost/files/system_files.h"

namespace testhost {

// Installs the handlers; once, at the start of the program. Without it a
// temporary is still removed on every path the program itself takes.
void removeTemporariesOnInterrupt();

// Removes every listed file now, once outputs going into place on another
// thread are in or put back: for a process that ends where it should not (a
// plug-in that calls exit). True when there was any.
bool removeListedTemporaries();

// Whether an interrupt has come that waits for the hold to end: outputs not
// yet committed for good are put back rather than left in place by a run
// that then ends as interrupted.
bool interruptPending();
// An interrupt, as the user sends it (SIGINT; Ctrl-C on Windows): for the
// tests of what one does while outputs go into place.
void interruptNow();

// One entry of the list. Listing never fails for want of room: entries are
// made as needed and kept for reuse. A file is listed right after it is
// created, with interrupts held across both (InterruptsHeld), so that no
// interrupt finds it unlisted, nor a name listed that is not this run's.
class ListedTemporary {
  public:
    ListedTemporary() = default;
    ~ListedTemporary() { forget(); }
    ListedTemporary(const ListedTemporary &) = delete;
    ListedTemporary &operator=(const ListedTemporary &) = delete;

    // The file `name` in `folder`, which must stay open while it is listed
    // (the handler removes the name by it). `handle`: the file's open handle,
    // if it is open. Windows removes an open file only once it is closed, so
    // the handler closes it first.
    void list(const Folder &folder, const std::string &name, intptr_t handle = -1);
    // The file's handle is closed (call with interrupts held, before closing).
    void closed();
    // The name holds the user's old file for now (two names swapped while
    // outputs go into place): a crash then leaves it rather than remove it.
    void holdsOldFile(bool holds);
    void forget();

  private:
    struct ListedEntry *entry_ = nullptr;
};

// While one lives, anywhere in the process, an interrupt waits: the renames
// that put several outputs in place, or put them back, run to their end
// together, and so does every change of the list. Then the interrupt ends
// the run.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;
};

}  // namespace testhost
