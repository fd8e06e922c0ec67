#pragma once

#include <cmath>
#include <limits>

// Number conversions shared by the contour detector's sources: truncation
// toward zero as the detector's rules use it, without undefined behaviour for
// values an int cannot hold.
namespace DetectorContourNumbers {

// Truncates toward zero into an int; out-of-range values saturate and NaN gives 0.
inline int TruncToInt(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// trunc(value) rem divisor, the remainder taking the sign of the dividend.
inline int TruncRem(double value, int divisor)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<int>(std::fmod(std::trunc(value), static_cast<double>(divisor)));
}

}  // namespace DetectorContourNumbers
