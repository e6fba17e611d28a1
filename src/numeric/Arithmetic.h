// Division and clamp helpers.
//
// Division and clamp helpers with the IEEE rules the tables rely on: a quotient that never traps,
// and minimum, maximum and unit clamps that give a NaN operand's partner.
#ifndef TAVREL_SRC_NUMERIC_ARITHMETIC_H
#define TAVREL_SRC_NUMERIC_ARITHMETIC_H

#include <cmath>
#include <limits>

namespace tavrel {

// x / y exactly as IEEE 754 division gives it, a zero divisor included (an infinity of the
// quotient's sign, NaN for 0/0), without executing a division by zero, which sanitizer builds trap.
template <typename T>
inline T Quot(T x, T y) {
    if (y != T(0)) {
        return x / y;
    }
    if (std::isnan(x) || x == T(0)) {
        return std::numeric_limits<T>::quiet_NaN();
    }
    return std::signbit(x) != std::signbit(y) ? -std::numeric_limits<T>::infinity()
                                              : std::numeric_limits<T>::infinity();
}

namespace tf {

// max(v, lo) and min(v, hi) with the IEEE maxNum/minNum rule for a NaN operand (the result is the
// other operand), as comparisons instead of library calls.
inline double MaxNum(double v, double lo) {
    return v > lo ? v : lo;
}
inline double MinNum(double v, double hi) {
    return v < hi ? v : hi;
}

// Clamp to 0..1, the lower bound first, so NaN becomes 0.
inline double ClampUnit(double v) {
    return MinNum(MaxNum(v, 0.0), 1.0);
}

}  // namespace tf
}  // namespace tavrel

#endif  // TAVREL_SRC_NUMERIC_ARITHMETIC_H
