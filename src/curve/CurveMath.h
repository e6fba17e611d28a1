// Numeric building blocks of the CUVA tone curve.
//
// Numeric building blocks of the tone curve shared by the curve builders and the evaluators: the
// base curve and its slope, the gain ceiling, the three-point cubic fit and its rise check, and the
// decoding of one metadata spline segment. Every rounding step is deliberate; see each function.
#ifndef TAVREL_SRC_CURVE_CURVE_MATH_H
#define TAVREL_SRC_CURVE_CURVE_MATH_H

#include <cmath>
#include <cstdint>

#include "numeric/Arithmetic.h"
#include "tavrel/CuvaMetadata.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace curve {

// Reciprocals of the code ranges, each the double quotient rounded to float.
constexpr float kInv4095f = static_cast<float>(1.0 / 4095.0);
constexpr float kInv4092f = static_cast<float>(1.0 / 4092.0);
constexpr float kInv1023f = static_cast<float>(1.0 / 1023.0);
constexpr float kInv255f = static_cast<float>(1.0 / 255.0);
constexpr float kInv127f = static_cast<float>(1.0 / 127.0);
constexpr float kInv63f = static_cast<float>(1.0 / 63.0);
constexpr float kInv3f = static_cast<float>(1.0 / 3.0);

// The metadata record behind `meta`, or an all-zero record when there is none.
const CuvaMetadata& MetadataOrZero(const CuvaMetadata* meta);

// H(L) = p * L^n / ((K1 * p - K2) * L^n + K3), single precision, the denominator fused.
float BaseH(const cuva_curve& c, float L);

// H(L) from ln = L^n.
TAVREL_INLINE_STEP float BaseHOfPower(const cuva_curve& c, float ln) {
    const float q = c.K1 * c.p - c.K2;
    const float den = std::fmaf(q, ln, c.K3);
    return Quot(c.p * ln, den);
}

// F(L) = a * H(L)^m + b, the last step fused.
float BaseValue(const cuva_curve& c, float L);

// F'(L) = a*m*n*p*K3 * L^(n-1) * H^(m+1) / (p*L^n)^2: numerator in single precision, the
// square and the quotient in double.
double BaseSlope(const cuva_curve& c, float L);

// Whether the base curve of `c` is defined on 0 < L <= 1: its denominator (K1*p - K2)*L^n + K3,
// linear in L^n and never below its value at L = 1 there, stays positive, and F(1) is finite.
bool BaseCurveDefined(const cuva_curve& c);

// out[i] = CalcCurve(L[i], &c) for i < count: the two powers of the base curve are taken for all
// inputs first, so that the library calls of different inputs overlap; the pieces follow.
void EvalCurveAll(const cuva_curve& c, const float* L, float* out, int count);

// Gain ceiling aMax(p): piecewise linear over the knots 2.5, 3.5, 4.5, 7.5.
float GainCeiling(float p);

// 2.35 <= m <= 2.45 and 0.95 <= n <= 1.05, compared in double: the exponents for which the gain
// ceiling is meaningful.
bool ExponentsNearDefault(float m, float n);

// F(B) with the gain replaced by its ceiling aMax(p); a zero denominator counts as 1.
float CeilingValueAt(const cuva_curve& c, float B, float aMax);

// Clamped cubic spline through (t[k], y_k) with slopes s1 at t[0] and s3 at t[2]. The block holds
// constants, linear, quadratic and cubic terms, each for piece 0 then piece 1.
void FitThreePoint(const float t[3], float y1, float y2, float y3, float s1, float s3,
                   float coef[8]);

// A fit that cannot be used whatever its values: breakpoints not strictly increasing (a zero
// width divides by zero in the fit) or any coefficient not finite.
bool FitIsDegenerate(const float t[3], const float coef[8]);

// 1.0 when a piece of the block falls somewhere on its interval, else 0.0. A degenerate block
// (see above) is not judged here; the installers reject it first.
float RiseCheck(const float t[3], const float coef[8]);

// Copies block entries into a record's [cubic, quadratic, linear, constant] pieces.
void StorePieces(float dst[2][4], const float coef[8]);

// Clipping to the diagonal is allowed unless the first set's Deltamode is 2, 3 or 6.
inline bool ClippingAllowed(uint32_t deltaMode0) {
    return deltaMode0 != 2 && deltaMode0 != 3 && deltaMode0 != 6;
}

// One metadata spline segment, decoded.
struct Segment {
    float th[3];     // breakpoints
    float strength;  // -1..1
    float v;         // slope (mode 0) or slope offset (mode 2) from P3Spline_TH_MB
    float offset;    // mode 0 only: intercept of the line below the pair
};
Segment DecodeSegment(const CuvaMetadata& meta, int set, int seg);

// Breakpoints of a segment alone (no strength or TH_MB decoding).
void DecodeBreakpoints(const CuvaMetadata& meta, int set, int seg, float th[3]);

}  // namespace curve
}  // namespace tavrel

#endif  // TAVREL_SRC_CURVE_CURVE_MATH_H
