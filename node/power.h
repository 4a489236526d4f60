// The power function every output of the node comes from. The test host, the
// tests and the benchmarks call the same function, so that they compare the
// plug-in with exactly what it computes.
#pragma once

#include <cmath>

namespace ostrel {

inline constexpr char PowerName[] = "std::pow of the toolchain";
inline double power(double base, double exponent) { return std::pow(base, exponent); }

}  // namespace ostrel
