// What an interrupted run leaves: nothing. Every temporary file of this run is
// listed here while it exists, and an interrupt removes them all before the
// process ends: SIGINT, SIGTERM and SIGHUP on Linux (exit status 130, 143 and
// 129), Ctrl-C, Ctrl-Break and a closed console on Windows (130, 131, 129).
// SIGXFSZ is ignored, so that a file over the size limit (`ulimit -f`) is an
// ordinary write error, and SIGPIPE, so that a closed pipe on standard output
// is an error the program reports rather than a silent death. A crash (a
// plug-in's fault, an abort) removes them too before it takes its course.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <csignal>
#endif

namespace testhost {

// Installs the handlers; once, at the start of the program. Without it a
// temporary is still removed on every path the program itself takes.
void removeTemporariesOnInterrupt();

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

    void list(const std::string &path);
    void forget();

  private:
    struct Entry *entry_ = nullptr;
};

// While one lives, an interrupt waits: the renames that put several outputs
// in place, or put them back, run to their end together.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;

  private:
#if !defined(_WIN32)
    sigset_t saved_;
#endif
};

}  // namespace testhost
