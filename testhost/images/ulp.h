// Distances between floating-point values in units in the last place, for the
// image difference (floats) and the accuracy corpus (doubles).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace testhost {

// How far apart two values of one type are, counted in representable values
// (0 when equal, +0 and -0 included; 1 for neighbours). NaN is as far from a
// number as can be, and at distance 0 from another NaN.
template <typename Float>
uint64_t ulpDistance(Float a, Float b) {
    static_assert(std::is_same_v<Float, float> || std::is_same_v<Float, double>);
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
    using Bits = std::conditional_t<sizeof(Float) == 8, int64_t, int32_t>;
    // Values in order map to integers in order: negative ones mirrored below zero.
    auto ordinal = [](Float value) {
        Bits bits;
        std::memcpy(&bits, &value, sizeof bits);
        return static_cast<int64_t>(bits < 0 ? static_cast<Bits>(std::numeric_limits<Bits>::min() - bits)
                                             : bits);
    };
    const int64_t x = ordinal(a);
    const int64_t y = ordinal(b);
    return x > y ? static_cast<uint64_t>(x) - static_cast<uint64_t>(y)
                 : static_cast<uint64_t>(y) - static_cast<uint64_t>(x);
}

}  // namespace testhost
