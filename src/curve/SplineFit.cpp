// Base-curve value and slope, and the three-point spline fit.
//
// Base-curve value and slope, the three-point clamped cubic fit and the check that a fitted pair
// never falls.
#include <cmath>

#include "curve/CurveMath.h"

namespace tavrel {
namespace curve {

float BaseH(const cuva_curve& c, float L) {
    return BaseHOfPower(c, std::pow(L, c.n));
}

float BaseValue(const cuva_curve& c, float L) {
    const float hm = std::pow(BaseH(c, L), c.m);
    return std::fmaf(hm, c.a, c.b);
}

bool BaseCurveDefined(const cuva_curve& c) {
    const float q = c.K1 * c.p - c.K2;
    return q + c.K3 > 0.0f && c.K3 >= 0.0f && std::isfinite(BaseValue(c, 1.0f));
}

double BaseSlope(const cuva_curve& c, float L) {
    const float ln = std::pow(L, c.n);
    const float h = BaseH(c, L);
    const float num =
        c.a * c.m * c.n * c.p * c.K3 * std::pow(L, c.n - 1.0f) * std::pow(h, c.m + 1.0f);
    const double pl = static_cast<double>(c.p * ln);
    return Quot(static_cast<double>(num), pl * pl);
}

void FitThreePoint(const float t[3], float y1, float y2, float y3, float s1, float s3,
                   float coef[8]) {
    if (!(t[0] < t[1]) || !(t[1] < t[2])) {
        // No spline over such breakpoints; the installers reject the block by its breakpoints.
        for (int i = 0; i < 8; ++i) {
            coef[i] = 0.0f;
        }
        return;
    }
    const float w0 = t[1] - t[0];
    const float w1 = t[2] - t[1];
    const double W0 = w0;
    const double W1 = w1;
    const double dy21 = static_cast<double>(y2) - static_cast<double>(y1);
    const double dy32 = static_cast<double>(y3) - static_cast<double>(y2);

    // Middle slope: the mixed products in single precision, the sum in double.
    const float tA = (w1 * w1) * (w0 * s1);
    const float tB = (w1 * s3) * (w0 * w0);
    const float sumW = w1 * w0 + w0 * w0;
    const double num = 3.0 * (W1 * W1) * dy21 + 3.0 * (W0 * W0) * dy32 - static_cast<double>(tA) -
                       static_cast<double>(tB);
    const double den = 2.0 * W1 * static_cast<double>(sumW);
    const float m2 = static_cast<float>(num / den);

    const double S1 = s1;
    const double M2 = m2;
    const float q0 = static_cast<float>((3.0 * dy21 - 2.0 * S1 * W0 - W0 * M2) / (W0 * W0));
    const float c0 = static_cast<float>(
        (2.0 * (static_cast<double>(y1) - static_cast<double>(y2)) + W0 * (S1 + M2)) /
        (W0 * W0 * W0));
    const float q1 =
        static_cast<float>(static_cast<double>(q0) + 3.0 * W0 * static_cast<double>(c0));
    const float qq = std::fmaf(3.0f * w0, c0, q0);
    const float c1 = (((y2 + s3 * w1) - y3) - qq * (w1 * w1)) / (((2.0f * w1) * w1) * w1);

    coef[0] = y1;
    coef[1] = y2;
    coef[2] = s1;
    coef[3] = m2;
    coef[4] = q0;
    coef[5] = q1;
    coef[6] = c0;
    coef[7] = c1;
}

bool FitIsDegenerate(const float t[3], const float coef[8]) {
    if (!(t[0] < t[1]) || !(t[1] < t[2])) {
        return true;
    }
    for (int i = 0; i < 8; ++i) {
        if (!std::isfinite(coef[i])) {
            return true;
        }
    }
    return false;
}

namespace {

// Slope (3c*x + 2q)*x + l of a piece at x from its start: 3c and 2q in single precision, the two
// multiply-adds in double and not fused.
double PieceSlope(float c3, float q2, float l, float x) {
    return (static_cast<double>(c3) * static_cast<double>(x) + static_cast<double>(q2)) *
               static_cast<double>(x) +
           static_cast<double>(l);
}

bool PieceFalls(float start, float end, float c, float q, float l) {
    const float c3 = 3.0f * c;
    const float q2 = 2.0f * q;
    if (l < 0.0f || PieceSlope(c3, q2, l, end - start) < 0.0) {
        return true;
    }
    // Where the slope turns, absolute; a NaN (c = 0) fails both comparisons.
    const float c6 = 6.0f * c;
    const float turn = Quot(start * c6 - q2, c6);
    return start < turn && turn < end && PieceSlope(c3, q2, l, turn - start) < 0.0;
}

}  // namespace

float RiseCheck(const float t[3], const float coef[8]) {
    const bool bad0 = PieceFalls(t[0], t[1], coef[6], coef[4], coef[2]);
    const bool bad1 = PieceFalls(t[1], t[2], coef[7], coef[5], coef[3]);
    return (bad0 || bad1) ? 1.0f : 0.0f;
}

void StorePieces(float dst[2][4], const float coef[8]) {
    for (int k = 0; k < 2; ++k) {
        dst[k][0] = coef[6 + k];
        dst[k][1] = coef[4 + k];
        dst[k][2] = coef[2 + k];
        dst[k][3] = coef[k];
    }
}

}  // namespace curve
}  // namespace tavrel
