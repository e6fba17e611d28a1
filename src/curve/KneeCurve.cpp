// The knee curve of static-metadata content and its spline fit.
//
// The knee curve for content with static metadata only: absolute input luminance (nits) to
// absolute output luminance (nits) through a 13-knot cubic spline whose knot outputs are blended
// from three built-in rows according to the display peak. Everything here is single precision.
#include "curve/KneeCurve.h"

#include <cmath>

#include "numeric/Arithmetic.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace curve {
namespace {

constexpr int kKnots = kKneeKnots;
constexpr int kLast = kKnots - 1;

// Fixed knot inputs, nits.
constexpr float kKneeIn[kKnots] = {0.0f,   0.02f,  5.0f,   8.5f,   40.0f,   50.0f,  150.0f,
                                   220.0f, 380.0f, 600.0f, 870.0f, 1000.0f, 1200.0f};

// Knot outputs made for display peaks of 203, 600 and 1200 nits; the last entry is the peak.
constexpr float kRow203[kKnots] = {0.0f,  0.025f, 4.0f,   8.0f,   25.0f,  35.0f, 78.0f,
                                   95.0f, 140.0f, 170.0f, 185.0f, 195.0f, 203.0f};
constexpr float kRow600[kKnots] = {0.0f,   0.12f,  12.0f,  22.5f,  58.0f,  80.0f, 180.0f,
                                   250.0f, 370.0f, 500.0f, 565.0f, 580.0f, 600.0f};
constexpr float kRow1200[kKnots] = {0.0f,   0.12f,  17.0f,  26.0f,  75.0f,   100.0f, 230.0f,
                                    350.0f, 520.0f, 720.0f, 920.0f, 1100.0f, 1200.0f};

// The 203-nit row relative to its peak, each ratio rounded once to single precision.
constexpr float kRatio203[kKnots] = {
    0.0f,
    static_cast<float>(0.025 / 203.0),
    static_cast<float>(4.0 / 203.0),
    static_cast<float>(8.0 / 203.0),
    static_cast<float>(25.0 / 203.0),
    static_cast<float>(35.0 / 203.0),
    static_cast<float>(78.0 / 203.0),
    static_cast<float>(95.0 / 203.0),
    static_cast<float>(140.0 / 203.0),
    static_cast<float>(170.0 / 203.0),
    static_cast<float>(185.0 / 203.0),
    static_cast<float>(195.0 / 203.0),
    1.0f,
};

// One third rounded to single precision; the fit multiplies by it rather than dividing by 3.
constexpr float kThird = 0.33333334f;

// Knot outputs for display peak b. Between two rows the outputs move linearly with the peak, so
// each row is reproduced exactly at its own peak. Above the top row that row is scaled to the
// peak, which keeps the curve a knee instead of letting the inner knots collapse to zero.
TAVREL_FMA_VERSIONS
void KneeKnots(float b, float* y) {
    y[0] = 0.0f;
    y[kLast] = b;
    for (int i = 1; i < kLast; ++i) {
        y[i] = 0.0f;
    }
    const float* lower = nullptr;
    const float* upper = nullptr;
    float upperPeak = 0.0f;
    if (b <= 203.0f) {
        for (int i = 1; i < kLast; ++i) {
            y[i] = b * kRatio203[i];
        }
        return;
    }
    if (b <= 600.0f) {
        lower = kRow203;
        upper = kRow600;
        upperPeak = 600.0f;
    } else if (b <= 1200.0f) {
        lower = kRow600;
        upper = kRow1200;
        upperPeak = 1200.0f;
    } else if (b > 1200.0f) {
        const float scale = b / 1200.0f;
        for (int i = 1; i < kLast; ++i) {
            y[i] = kRow1200[i] * scale;
        }
        return;
    } else {
        return;  // NaN: the knots stay zero and the evaluation returns the peak itself
    }
    const float w = 1.0f / (upperPeak - lower[kLast]);
    const float toPeak = upperPeak - b;
    for (int i = 1; i < kLast; ++i) {
        y[i] = std::fmaf((lower[i] - upper[i]) * toPeak, w, upper[i]);
    }
}

}  // namespace

// Natural cubic spline on unit knot spacing: each segment is parameterised by t in [0, 1)
// whatever its width in nits, so the curve is twice differentiable in t only.
TAVREL_FMA_VERSIONS
void FitKneeSpline(const float* knots, float* a, float* b, float* c, float* d) {
    for (int i = 0; i < kKnots; ++i) {
        a[i] = knots[i];
    }
    // Right-hand sides of c[i-1] + 4 c[i] + c[i+1] = 3 (a[i-1] - 2 a[i] + a[i+1]), with the
    // natural end conditions c[0] = c[12] = 0.
    c[0] = 0.0f;
    c[kLast] = 0.0f;
    for (int i = 1; i < kLast; ++i) {
        c[i] = ((knots[i - 1] - (knots[i] + knots[i])) + knots[i + 1]) * 3.0f;
    }
    float w[kLast];
    w[0] = 0.0f;
    for (int i = 1; i < kLast; ++i) {
        w[i] = 1.0f / (4.0f - w[i - 1]);
        c[i] = (c[i] - c[i - 1]) * w[i];
    }
    for (int i = kLast - 1; i >= 1; --i) {
        c[i] = std::fmaf(-w[i], c[i + 1], c[i]);
    }
    for (int i = 0; i < kLast; ++i) {
        d[i] = (c[i + 1] - c[i]) * kThird;
        b[i] = a[i + 1] - (a[i] + (c[i] + d[i]));
    }
    d[kLast] = 0.0f;
    b[kLast] = 0.0f;
}

TAVREL_FMA_VERSIONS
float EvalKneeSpline(float x, float y, const float* a, const float* b, const float* c,
                     const float* d) {
    // The first knot input that x does not reach closes the segment; a NaN or an x below the
    // first inner knot lands in segment 0, an x on a knot input in the segment starting there.
    int k = 1;
    while (k < kKnots && x >= kKneeIn[k]) {
        ++k;
    }
    float result;
    if (k == kKnots) {
        result = a[kLast];
    } else {
        const int i = k - 1;
        const float t = (x - kKneeIn[i + 1]) / (kKneeIn[i + 1] - kKneeIn[i]) + 1.0f;
        result = std::fmaf(std::fmaf(std::fmaf(d[i], t, c[i]), t, b[i]), t, a[i]);
    }
    if (!(y >= 0.0f)) {
        return y;
    }
    return result;
}

void FitKnee(float peak, KneeFit& fit) {
    float knots[kKnots];
    KneeKnots(peak, knots);
    fit.peak = peak;
    for (int i = 0; i < kKnots; ++i) {
        fit.a[i] = 0.0f;
        fit.b[i] = 0.0f;
        fit.c[i] = 0.0f;
        fit.d[i] = 0.0f;
    }
    FitKneeSpline(knots, fit.a, fit.b, fit.c, fit.d);
}

float EvalKnee(const KneeFit& fit, float lumIn) {
    return EvalKneeSpline(lumIn, fit.peak, fit.a, fit.b, fit.c, fit.d);
}

}  // namespace curve

void TavrelAlgo::SplineInter(float* knots, int count, HdrKeenParam& param) {
    // The fit always spans the 13 knots: fewer change nothing, as do missing arrays.
    if (knots == nullptr || count < curve::kKneeKnots || param.coefA == nullptr ||
        param.coefB == nullptr || param.coefC == nullptr || param.coefD == nullptr) {
        return;
    }
    curve::FitKneeSpline(knots, param.coefA, param.coefB, param.coefC, param.coefD);
}

float TavrelAlgo::HdrKneeLut(float x, float y, HdrKeenParam& param) {
    if (param.coefA == nullptr || param.coefB == nullptr || param.coefC == nullptr ||
        param.coefD == nullptr) {
        return 0.0f;
    }
    return curve::EvalKneeSpline(x, y, param.coefA, param.coefB, param.coefC, param.coefD);
}

float TavrelAlgo::HdrKneeProc(float lumIn, float displayPeak) {
    curve::KneeFit fit;
    curve::FitKnee(displayPeak, fit);
    return curve::EvalKnee(fit, lumIn);
}

}  // namespace tavrel
