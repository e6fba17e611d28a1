// Saturating conversions to integers and table entries.
//
// Conversions of computed values to integers and table entries. Every conversion saturates as the
// target processor's does: NaN gives 0 and values beyond the int range its minimum or maximum.
#ifndef TAVREL_SRC_NUMERIC_FIXED_POINT_H
#define TAVREL_SRC_NUMERIC_FIXED_POINT_H

#include <cstdint>

namespace tavrel {

// Truncation toward zero with saturation at the int range; NaN gives 0.
inline int SaturateToInt(double v) {
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return 2147483647;
    }
    if (v <= -2147483648.0) {
        return -2147483647 - 1;
    }
    return static_cast<int>(v);
}

// A table entry: `v` (already scaled and offset by 0.5) truncated toward zero, then limited to
// 0..limit (limit >= 0), so a negative or NaN value ends at 0 and a value above the limit at the
// limit. Limiting before truncating gives the same entry (every value between two integers
// truncates to the lower one) and needs no branch: the comparisons take the bound for NaN.
inline uint16_t ToEntry(double v, int limit) {
    const double top = static_cast<double>(limit);
    const double low = v > 0.0 ? v : 0.0;
    return static_cast<uint16_t>(static_cast<int>(low < top ? low : top));
}

}  // namespace tavrel

#endif  // TAVREL_SRC_NUMERIC_FIXED_POINT_H
