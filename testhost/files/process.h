// What a program of the test host gets from the system and hands back: its
// arguments and environment, read as UTF-8 on every system, and the status a
// crash ends it with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testhost {

// The program's arguments as UTF-8, its own name first. Windows hands a
// program its command line and environment in the code page, which cannot
// hold every name a user types ("Prüfung" in a Cyrillic code page, "日本語"
// in a Western one, as '?'); the wide-character forms can, so they are read.
std::vector<std::string> programArguments(int argc, char **argv);

// The environment variable `name` as UTF-8; false when it is not set.
bool environmentValue(const char *name, std::string *value);

// What a Windows status or exception code means, in a few words: "access
// violation" for 0xC0000005, "a DLL it needs was not found" for 0xC0000135,
// and what ended the process: the program's own fault (a crash), the loader
// before the program ran (a missing DLL), or the user (Ctrl+C).
enum class StatusKind { Crash, NotStarted, Interrupted };
struct WindowsStatus {
    uint32_t code;
    const char *words;
    StatusKind kind;
};
// Null for a code not in the table.
const WindowsStatus *findWindowsStatus(uint32_t code);

// Called once, on the first thread to crash, before the crash is reported:
// removes what must not outlive the process and may return a few words of
// where the program was ("Threads.EvaluateWhileCopying"), or null. It runs
// on a thread that has just crashed: no allocation, no lock another thread
// may hold.
using CrashNote = const char *(*)();

// From now on a crash on any thread ends the process with the crash's own
// status, never with another one. On Windows an unhandled exception goes to
// a debugger or to the error reporting, which may end the process with
// another status than the exception's (Wine's debugger now and then ends it
// with 0 when several threads crash) or wait for a click; instead this
// writes one line to standard error, "ostrel-host: crashed: access
// violation (0xC0000005) at mirp5_ostrel_64.p+0x13d0", and ends the process
// with the exception's code. Elsewhere a crash is a signal, which ends the
// process as shells expect; there `note` alone is kept for nothing and this
// does nothing. Call once, early in main.
void endCrashesWithTheirStatus(CrashNote note);

}  // namespace testhost
