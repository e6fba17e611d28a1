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
// 0..limit, so a negative or NaN value ends at 0 and a value above the limit at the limit.
inline uint16_t ToEntry(double v, int limit) {
    int t = SaturateToInt(v);
    if (t < 0) {
        t = 0;
    }
    if (t > limit) {
        t = limit;
    }
    return static_cast<uint16_t>(t);
}

}  // namespace tavrel

#endif  // TAVREL_SRC_NUMERIC_FIXED_POINT_H
