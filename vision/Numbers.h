// Number helpers: conversions to int without undefined behaviour for values an
// int cannot hold, and the reduction of quarter turns.
#pragma once

#include <cmath>
#include <limits>

namespace Numbers {

// Truncates toward zero into an int after clamping in double into the int
// range; NaN gives `nanValue`.
inline int ClampToInt(double value, int nanValue = 0)
{
    if (std::isnan(value)) {
        return nanValue;
    }
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// Truncates toward zero into an int; out-of-range values saturate and NaN gives 0.
inline int TruncToInt(double value) { return ClampToInt(value); }

// Rounds half away from zero into an int, clamped as ClampToInt does; NaN
// gives `nanValue`.
inline int RoundToInt(double value, int nanValue = 0)
{
    if (std::isnan(value)) {
        return nanValue;
    }
    return ClampToInt(std::round(value));
}

// trunc(value) rem divisor, the remainder taking the sign of the dividend.
inline int TruncRem(double value, int divisor)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<int>(std::fmod(std::trunc(value), static_cast<double>(divisor)));
}

// A count of quarter turns reduced into 0..3 (5 -> 1, -1 -> 3); any int, no overflow.
inline int ReduceQuarterTurns(int turns) { return ((turns % 4) + 4) % 4; }

}  // namespace Numbers
