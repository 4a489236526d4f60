// GetProcessMemoryInfo from psapi.dll, which every Windows has, rather than
// its later copy in kernel32.dll (Windows 7 on).
#define PSAPI_VERSION 1
#include <windows.h>

#include <psapi.h>

#include "tests/process_memory.h"

namespace testhost {

const char PrivateMemoryName[] = "commit charge (private bytes)";

// The commit charge: the private memory Windows has committed for the process,
// what Task Manager calls its commit size and Process Explorer its private
// bytes. PagefileUsage rather than PrivateUsage, which holds the same figure
// on Windows but which Wine leaves 0; Wine gives the resident anonymous
// memory and swap here, which a leak grows alike.
uint64_t privateMemoryBytes() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PagefileUsage;
}

}  // namespace testhost
