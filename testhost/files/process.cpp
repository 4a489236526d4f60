#include "testhost/files/process.h"

namespace testhost {
namespace {

struct StatusWords {
    uint32_t code;
    const char *words;
};

// The exceptions a program's own fault raises, and the statuses the loader
// ends a process with before it runs, as a person who runs the program reads
// them.
constexpr StatusWords KnownStatuses[] = {
    {0x80000002, "misaligned data"},
    {0x80000003, "a breakpoint"},
    {0xC0000005, "access violation"},
    {0xC0000006, "a page of the program could not be read in"},
    {0xC000001D, "illegal instruction"},
    {0xC0000025, "an exception it may not continue from"},
    {0xC000008C, "array bounds exceeded"},
    {0xC000008D, "floating-point denormal operand"},
    {0xC000008E, "floating-point division by zero"},
    {0xC000008F, "floating-point inexact result"},
    {0xC0000090, "invalid floating-point operation"},
    {0xC0000091, "floating-point overflow"},
    {0xC0000092, "floating-point stack check"},
    {0xC0000093, "floating-point underflow"},
    {0xC0000094, "integer division by zero"},
    {0xC0000095, "integer overflow"},
    {0xC0000096, "privileged instruction"},
    {0xC00000FD, "stack overflow"},
    {0xC0000135, "a DLL it needs was not found"},
    {0xC0000139, "a function it needs is missing from a DLL"},
    {0xC000007B, "a DLL it needs is for another kind of Windows"},
    {0xC0000142, "a DLL it needs failed to start"},
    {0xC0000374, "the heap was corrupted"},
    {0xC0000409, "a buffer overrun on the stack was detected"},
    {0xC000013A, "interrupted (Ctrl+C)"},
};

}  // namespace

const char *windowsStatusWords(uint32_t code) {
    for (const StatusWords &known : KnownStatuses) {
        if (known.code == code) return known.words;
    }
    return nullptr;
}

}  // namespace testhost
