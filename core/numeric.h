// Conversions with defined results for every input.
#pragma once
#include <climits>
#include <cmath>

// Truncation toward zero that saturates at the int range; NaN gives 0.
inline int trunc_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}
