#include "testhost/power_candidates.h"

#include <cmath>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace testhost {
namespace {

using PowerFunction = double (*)(double, double);

#if defined(_WIN32)
// A runtime's pow, looked up by name; null when the DLL is not on this system.
PowerFunction runtimePow(const char *dll) {
    HMODULE module = LoadLibraryA(dll);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<PowerFunction>(reinterpret_cast<void *>(GetProcAddress(module, "pow")));
}
#endif

}  // namespace

std::vector<PowerCandidate> powerCandidates() {
    // `::pow` is what a plain call to pow links to: glibc's natively, the
    // x87 implementation of libmingwex with mingw-w64.
    std::vector<PowerCandidate> candidates;
#if defined(_WIN32)
    candidates.push_back({"mingw-w64 pow (libmingwex, linked in)", static_cast<PowerFunction>(::pow)});
    // msvcrt.dll is on every Windows; the Universal CRT on Windows 10 and
    // later, and on 7 and 8 through the redistributable.
    if (PowerFunction msvcrt = runtimePow("msvcrt.dll")) candidates.push_back({"msvcrt.dll pow", msvcrt});
    if (PowerFunction ucrt = runtimePow("ucrtbase.dll")) candidates.push_back({"ucrtbase.dll pow", ucrt});
#else
    candidates.push_back({"C library pow", static_cast<PowerFunction>(::pow)});
#endif
    return candidates;
}

}  // namespace testhost
