// The power function every output of the node comes from: the pow of the
// platform's C runtime. The test host, the tests and the benchmarks call this
// same function, so that they compare the plug-in with exactly what it computes.
//
// Windows: the pow of msvcrt.dll, which every Windows has and which the DLL
// imports anyway. A plain call to pow would not reach it with mingw-w64: its
// import library leaves the name out and its own libmingwex supplies an x87
// implementation instead, linked into the DLL; on x86-64 that one is five
// times slower than msvcrt's under Wine and off by hundreds of ULPs for large
// exponents (docs/performance.md has the figures of every candidate).
// The import library still defines the address slot of msvcrt's pow
// (`__imp_pow`), which is what a dllimport declaration calls through: the
// loader fills the slot when it maps the DLL, before any of the DLL's code
// runs, and nothing writes it afterwards, so render threads read it without a
// race and without code of ours at load time.
#pragma once

#include <cmath>

namespace ostrel {

#if defined(__MINGW32__)

// The 32-bit symbol carries the C decoration: `__imp_` and `_pow`.
#if defined(_WIN64)
#define OSTREL_MSVCRT_POW_SLOT "__imp_pow"
#else
#define OSTREL_MSVCRT_POW_SLOT "__imp__pow"
#endif
extern "C" double(__cdecl *const msvcrtPow)(double, double) __asm__(OSTREL_MSVCRT_POW_SLOT);
#undef OSTREL_MSVCRT_POW_SLOT

inline constexpr char PowerName[] = "msvcrt.dll pow";
inline double power(double base, double exponent) { return msvcrtPow(base, exponent); }

#else

// Natively, and with MSVC, a plain call reaches the C runtime's own pow.
inline constexpr char PowerName[] = "C library pow";
inline double power(double base, double exponent) { return std::pow(base, exponent); }

#endif

}  // namespace ostrel
