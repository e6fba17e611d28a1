// Division and clamp helpers.
//
// Division and clamp helpers with the IEEE rules the tables rely on: a quotient that never traps,
// and minimum, maximum and unit clamps that give a NaN operand's partner.
#ifndef TAVREL_SRC_NUMERIC_ARITHMETIC_H
#define TAVREL_SRC_NUMERIC_ARITHMETIC_H

#include <cmath>
#include <cstring>
#include <limits>

// Marks a loop whose fused steps (std::fma, std::fmaf) should run on the processor's fused
// multiply-add: the function is compiled twice, for x86-64 processors with FMA and for the rest,
// and the loader picks the version for the running processor once. The instruction rounds once,
// as the library call does, so both versions give the same bits; -ffp-contract=off still leaves
// every other a*b+c unfused. ThreadSanitizer builds take the single version: the loader runs
// the version picker before that runtime is ready, which crashes the program at start.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVREL_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TAVREL_THREAD_SANITIZER 1
#endif
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__FMA__) && \
    !defined(TAVREL_THREAD_SANITIZER)
#define TAVREL_FMA_VERSIONS __attribute__((target_clones("fma", "default")))
#else
#define TAVREL_FMA_VERSIONS
#endif

// A step of such a loop, inlined into each version so that it takes that version's instructions.
#if defined(__GNUC__)
#define TAVREL_INLINE_STEP inline __attribute__((always_inline))
#else
#define TAVREL_INLINE_STEP inline
#endif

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

// x^e in single precision, without the library call when e is exactly 1 and x is a number: x^1 is
// x exactly, infinities and signed zeros included. A NaN x still goes through the call.
inline float PowOrSame(float x, float e) {
    return e == 1.0f && !std::isnan(x) ? x : std::pow(x, e);
}

// How many of the n values v[0..n-1] a table must evaluate: a run of bit-identical values at the
// end (the top entries of a table, clamped to one level) counts once, and v[count..n-1] then take
// the result of v[count-1].
template <typename T>
TAVREL_INLINE_STEP int EvaluatedCount(const T* v, int n) {
    int m = n;
    while (m > 1 && std::memcmp(&v[m - 2], &v[m - 1], sizeof(T)) == 0) {
        --m;
    }
    return m;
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
