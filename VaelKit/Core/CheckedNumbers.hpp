#pragma once
// Arithmetic on figures that come from outside (files other programs write): sums that stop at
// the 64-bit limits instead of wrapping, and the one conversion from a double to an integer,
// which is undefined in C++ for a value out of range or not a number.

#include <cmath>
#include <cstdint>
#include <limits>

namespace vael {

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Rounded to the nearest whole number, halves away from zero; not a number gives 0, and values
// beyond the 64-bit range give its limits.
inline std::int64_t roundedToInt64(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // 2^63 is exactly representable; every double below it converts safely.
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (rounded < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(rounded);
}

// A fraction kept within 0 and 1: below 0 and not a number give 0, above 1 gives 1.
inline double clampedUnit(double value) {
    if (!(value >= 0)) return 0;
    return value > 1 ? 1 : value;
}

}  // namespace vael
