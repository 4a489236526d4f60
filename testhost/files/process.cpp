/*
 * Turns a Windows status or exception code into a few words and a kind of ending, by a search
 * through one constant table. The crash handler on Windows calls it on the thread that has just
 * crashed, so the lookup takes no lock and allocates nothing. The table is fixed at compile time
 * and never changes, so it can be read from several threads at once.
 */
#include "testhost/files/process.h"

namespace testhost {
namespace {

// The exceptions a program's own fault raises, and the statuses the loader
// ends a process with before it runs, as a person who runs the program reads
// them.
constexpr WindowsStatus KnownStatuses[] = {
    {0x80000002, "misaligned data", StatusKind::Crash},
    {0x80000003, "a breakpoint", StatusKind::Crash},
    {0xC0000005, "access violation", StatusKind::Crash},
    {0xC0000006, "a page of the program could not be read in", StatusKind::Crash},
    {0xC000001D, "illegal instruction", StatusKind::Crash},
    {0xC0000025, "an exception it may not continue from", StatusKind::Crash},
    {0xC000008C, "array bounds exceeded", StatusKind::Crash},
    {0xC000008D, "floating-point denormal operand", StatusKind::Crash},
    {0xC000008E, "floating-point division by zero", StatusKind::Crash},
    {0xC000008F, "floating-point inexact result", StatusKind::Crash},
    {0xC0000090, "invalid floating-point operation", StatusKind::Crash},
    {0xC0000091, "floating-point overflow", StatusKind::Crash},
    {0xC0000092, "floating-point stack check", StatusKind::Crash},
    {0xC0000093, "floating-point underflow", StatusKind::Crash},
    {0xC0000094, "integer division by zero", StatusKind::Crash},
    {0xC0000095, "integer overflow", StatusKind::Crash},
    {0xC0000096, "privileged instruction", StatusKind::Crash},
    {0xC00000FD, "stack overflow", StatusKind::Crash},
    {0xC0000374, "the heap was corrupted", StatusKind::Crash},
    {0xC0000409, "a buffer overrun on the stack was detected", StatusKind::Crash},
    {0xC000013A, "Ctrl+C", StatusKind::Interrupted},
    {0xC0000135, "a DLL it needs was not found", StatusKind::NotStarted},
    {0xC0000139, "a function it needs is missing from a DLL", StatusKind::NotStarted},
    {0xC000007B, "a DLL it needs is for another kind of Windows", StatusKind::NotStarted},
    {0xC0000142, "a DLL it needs failed to start", StatusKind::NotStarted},
};

}  // namespace

const WindowsStatus *findWindowsStatus(uint32_t code) {
    // The whole code is compared, severity bits included: 0xC0000094 finds "integer division by
    // zero", while 0x94 finds nothing.
    for (const WindowsStatus &known : KnownStatuses) {
        // Points into the table itself, which lives as long as the process, so the caller neither
        // copies nor frees it.
        if (known.code == code) return &known;
    }
    // The crash report then writes "exception" in place of the words.
    return nullptr;
}

}  // namespace testhost
