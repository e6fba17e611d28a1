// Evaluation of the CUVA tone curve.
//
// Evaluation of a tone curve record at one PQ-domain input, in the mode the record carries.
// Every breakpoint belongs to the piece below it.
#include <cmath>
#include <cstdint>

#include "curve/CurveMath.h"
#include "numeric/ContentType.h"
#include "numeric/FixedPoint.h"
#include "numeric/SampleGrids.h"

namespace tavrel {
namespace {

// Piece [c, q, l, k] at x = L - start: (q*x + l)*x + (c*x^3 + k), the three multiply-adds fused
// in double.
TAVREL_INLINE_STEP float EvalPiece(const float piece[4], float start, float L) {
    const double x = static_cast<double>(L - start);
    const double x3 = x * (x * x);
    const double cubic = std::fma(static_cast<double>(piece[0]), x3, static_cast<double>(piece[3]));
    const double lin = std::fma(static_cast<double>(piece[1]), x, static_cast<double>(piece[2]));
    return static_cast<float>(std::fma(lin, x, cubic));
}

// The straight line above the high-area pair: the tangent of piece 1 at its end, as its value
// there and its slope. Depends on the record only, so a table takes it once.
struct Tangent {
    double end;
    double slope;
};

TAVREL_INLINE_STEP Tangent TangentOf(const cuva_curve& c) {
    const float* th = c.highAreaTh;
    const float* piece = c.highAreaCoef[1];
    const double cq = piece[1];
    const double cl = piece[2];
    const double ck = piece[3];
    const double w = static_cast<double>(th[2] - th[1]);
    const double c3 = static_cast<double>(3.0f * piece[0]);
    const double q2 = static_cast<double>(2.0f * piece[1]);
    const double w2 = w * w;
    const double end = std::fma(cl, w, std::fma(w2, cq, w2 * (w * piece[0]))) + ck;
    const double slope = std::fma(q2, w, std::fma(w2, c3, cl));
    return {end, slope};
}

// Where an input lies on the curve, which decides the formula of its value: the line below the
// area pair, an area piece, a high-area piece, the straight line above the high-area pair, the
// linear part, or the base curve F = a * H(L)^m + b (the only one that reads H(L)^m).
enum class Part : uint8_t { kAreaLine, kArea0, kArea1, kHigh0, kHigh1, kTangent, kLinear, kBase };

// The part of the upper part (the high-area pair and above) at L. Both bounds of each piece are
// tested, so a NaN breakpoint selects no piece.
TAVREL_INLINE_STEP Part UpperPartAt(const cuva_curve& c, float L) {
    const float* th = c.highAreaTh;
    if (th[0] < L && L <= th[1]) {
        return Part::kHigh0;
    }
    if (th[1] < L && L <= th[2]) {
        return Part::kHigh1;
    }
    return L <= th[2] || c.highAreaBaseTail ? Part::kBase : Part::kTangent;
}

// The part at L in evaluation mode M (0 for every mode but 1 to 5). One test per branch: folded
// into one condition, GCC 12 drops the lower bound of the first area piece, which a NaN breakpoint
// needs.
template <uint32_t M>
TAVREL_INLINE_STEP Part PartAt(const cuva_curve& c, float L) {
    if (M == 1 || M == 3) {
        if (L <= c.areaTh[0]) {
            return Part::kAreaLine;
        }
        if (c.areaTh[0] < L && L <= c.areaTh[1]) {
            return Part::kArea0;
        }
        if (c.areaTh[1] < L && L <= c.areaTh[2]) {
            return Part::kArea1;
        }
        return M == 1 ? UpperPartAt(c, L) : Part::kBase;
    }
    if (M == 2) {
        return L > c.areaLowOffset ? UpperPartAt(c, L) : Part::kLinear;
    }
    if (M == 4) {
        return L > c.areaLowOffset ? Part::kBase : Part::kLinear;
    }
    if (M == 5) {
        return UpperPartAt(c, L);
    }
    return Part::kBase;
}

// The value at L on part `part`, given hm = H(L)^m (read by the base curve only) and the record's
// tangent.
TAVREL_INLINE_STEP float ValueOn(Part part, const cuva_curve& c, const Tangent& tangent, float L,
                                 float hm) {
    switch (part) {
        case Part::kAreaLine:
            return std::fmaf(c.areaLowSlope, L, c.areaLowOffset);
        case Part::kArea0:
            return EvalPiece(c.areaCoef[0], c.areaTh[0], L);
        case Part::kArea1:
            return EvalPiece(c.areaCoef[1], c.areaTh[1], L);
        case Part::kHigh0:
            return EvalPiece(c.highAreaCoef[0], c.highAreaTh[0], L);
        case Part::kHigh1:
            return EvalPiece(c.highAreaCoef[1], c.highAreaTh[1], L);
        case Part::kTangent:
            return static_cast<float>(
                std::fma(tangent.slope, static_cast<double>(L - c.highAreaTh[2]), tangent.end));
        case Part::kLinear:
            return c.linearSlope * L;
        default:
            return std::fmaf(hm, c.a, c.b);
    }
}

// The part at L in the record's mode.
TAVREL_INLINE_STEP Part PartAt(const cuva_curve& c, float L) {
    switch (c.curveMode) {
        case 1:
            return PartAt<1>(c, L);
        case 2:
            return PartAt<2>(c, L);
        case 3:
            return PartAt<3>(c, L);
        case 4:
            return PartAt<4>(c, L);
        case 5:
            return PartAt<5>(c, L);
        default:
            return PartAt<0>(c, L);
    }
}

constexpr int kChunk = 256;  // inputs evaluated per stage

// EvalCurveAll in mode M: the part of every input first, then H(L)^m for the inputs on the base
// curve only (the others keep 0, which their values ignore), then the values. A run of equal
// inputs at the end (the top entries of a table, clamped to one level) takes the value of its
// first.
template <uint32_t M>
TAVREL_INLINE_STEP void EvalInMode(const cuva_curve& c, const float* L, float* out, int count) {
    const int n = EvaluatedCount(L, count);
    const Tangent tangent = TangentOf(c);
    for (int from = 0; from < n; from += kChunk) {
        const int m = n - from < kChunk ? n - from : kChunk;
        const float* x = L + from;
        float* y = out + from;
        Part part[kChunk];
        for (int i = 0; i < m; ++i) {
            part[i] = PartAt<M>(c, x[i]);
        }
        // L^n, the loop unswitched on the usual n of 1.
        if (c.n == 1.0f) {
            for (int i = 0; i < m; ++i) {
                y[i] = part[i] == Part::kBase ? PowOrSame(x[i], 1.0f) : 0.0f;
            }
        } else {
            for (int i = 0; i < m; ++i) {
                y[i] = part[i] == Part::kBase ? PowOrSame(x[i], c.n) : 0.0f;
            }
        }
        for (int i = 0; i < m; ++i) {
            if (part[i] == Part::kBase) {
                y[i] = std::pow(curve::BaseHOfPower(c, y[i]), c.m);
            }
        }
        for (int i = 0; i < m; ++i) {
            y[i] = ValueOn(part[i], c, tangent, x[i], y[i]);
        }
    }
    for (int i = n; i < count; ++i) {
        out[i] = out[n - 1];
    }
}

}  // namespace

namespace curve {

// The mode is dispatched once per table.
TAVREL_FMA_VERSIONS
void EvalCurveAll(const cuva_curve& c, const float* L, float* out, int count) {
    switch (c.curveMode) {
        case 1:
            EvalInMode<1>(c, L, out, count);
            break;
        case 2:
            EvalInMode<2>(c, L, out, count);
            break;
        case 3:
            EvalInMode<3>(c, L, out, count);
            break;
        case 4:
            EvalInMode<4>(c, L, out, count);
            break;
        case 5:
            EvalInMode<5>(c, L, out, count);
            break;
        default:
            EvalInMode<0>(c, L, out, count);
            break;
    }
}

}  // namespace curve

float TavrelAlgo::CalcCurve(float L, cuva_curve* curve) {
    if (curve == nullptr) {
        return 0.0f;
    }
    return ValueOn(PartAt(*curve, L), *curve, TangentOf(*curve), L,
                   std::pow(curve::BaseH(*curve, L), curve->m));
}

float TavrelAlgo::VaryMax(float L, cuva_curve* curve) {
    if (curve == nullptr) {
        return 0.0f;
    }
    return ValueOn(UpperPartAt(*curve, L), *curve, TangentOf(*curve), L,
                   std::pow(curve::BaseH(*curve, L), curve->m));
}

double TavrelAlgo::CalcOutput(double L) {
    return static_cast<double>(CalcCurve(static_cast<float>(L), &toneCurve));
}

void TavrelAlgo::CheckToneMapping() {
    const bool area = toneCurve.areaSplineEnable;
    const bool high = toneCurve.highAreaSplineEnable;
    const bool linear = toneCurve.linearEnable;
    uint32_t mode;
    if (area) {
        mode = high ? 1 : 3;
    } else if (high) {
        mode = linear ? 2 : 5;
    } else {
        mode = linear ? 4 : 0;
    }
    if (UsesStaticCurve(ContentTypeOf(contentType))) {
        mode = 3;
    }
    toneCurve.curveMode = mode;
}

void TavrelAlgo::CalcGTM(hdmd::HdrRegister* reg) {
    if (reg == nullptr) {
        return;
    }
    cuva_curve local{};
    SetToneMapping(local);
    for (int i = 0; i <= 256; ++i) {
        const float x = static_cast<float>(grid::PqCode(i));
        const float y = CalcCurve(x, &local);
        reg->degammaLut[i] = ToEntry(std::fma(static_cast<double>(y), 4095.0, 0.5), 4095);
    }
}

}  // namespace tavrel
