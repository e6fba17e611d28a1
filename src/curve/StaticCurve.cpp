// The tone curve of static-metadata content.
//
// The static-metadata tone curve: knee and staircase per PQ level, and the 32-piece linear form
// the luma tables sample; each table fits the knee once.
#include "curve/StaticCurve.h"

#include <cmath>

#include "curve/KneeCurve.h"
#include "numeric/Arithmetic.h"
#include "numeric/FixedPoint.h"
#include "numeric/SampleGrids.h"
#include "numeric/TransferFunctions.h"
#include "numeric/TransferSteps.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace curve {
namespace {

constexpr int kMaxEntries = hdmd::kLumaCoarseSize;  // inputs converted per stage

// The curve between its nodes lo and hi at x.
float BetweenNodes(float x, float lo, float hi, float ylo, float yhi) {
    return Quot((x - lo) * (yhi - ylo), hi - lo) + ylo;
}

// StaticCurve::EvalAll for a screen peak of peakNits; a function of its own so that it can be
// compiled in the two versions (a member function defined apart from its class cannot be, with
// every compiler).
TAVREL_FMA_VERSIONS
void EvalStaticAll(double peakNits, const float* pq, float* out, int count) {
    // The two constants of the curve, made when first needed: the display peak's PQ code (the
    // staircase) and the knee fit.
    bool havePeakPq = false;
    double peakPq = 0.0;
    bool haveFit = false;
    KneeFit fit;
    double v[kMaxEntries];
    int at[kMaxEntries];
    const float stepsPerUnit = static_cast<float>(grid::kCurveStepsPerUnit);
    for (int from = 0; from < count; from += kMaxEntries) {
        const int n = count - from < kMaxEntries ? count - from : kMaxEntries;
        int m = 0;
        for (int i = from; i < from + n; ++i) {
            const int step = SaturateToInt(pq[i] * stepsPerUnit);
            if (step >= grid::kStaircaseFirstStep) {
                if (!havePeakPq) {
                    peakPq = tf::PqInverse(peakNits * 0.0001);
                    havePeakPq = true;
                }
                const double steps =
                    static_cast<double>(static_cast<float>(step - grid::kStaircaseFirstStep));
                out[i] = static_cast<float>(std::fma(steps, 0.0013, peakPq));
            } else {
                at[m] = i;
                v[m++] = static_cast<double>(pq[i]);
            }
        }
        if (m == 0) {
            continue;
        }
        if (!haveFit) {
            FitKnee(static_cast<float>(peakNits), fit);
            haveFit = true;
        }
        tf::PqForwardAll(v, m);
        for (int j = 0; j < m; ++j) {
            const float lum = static_cast<float>(v[j] * 10000.0);
            v[j] = static_cast<double>(EvalKnee(fit, lum)) * 0.0001;
        }
        tf::PqInverseAll(v, m);
        for (int j = 0; j < m; ++j) {
            out[at[j]] = static_cast<float>(v[j]);
        }
    }
}

}  // namespace

void StaticCurve::EvalAll(const float* pq, float* out, int count) const {
    EvalStaticAll(peakNits_, pq, out, count);
}

float StaticCurve::Eval(float pq) const {
    float out;
    EvalAll(&pq, &out, 1);
    return out;
}

void StaticCurve::Piecewise(const double* pq, double* out) const {
    const int k = SaturateToInt(*pq * grid::kCurveStepsPerUnit);
    if (k > grid::kCurveStepsPerUnit - 1) {
        return;
    }
    const float lo = static_cast<float>(k) * grid::kCurveStep;
    const float hi = static_cast<float>(k + 1) * grid::kCurveStep;
    const float ylo = Eval(lo);
    const float yhi = Eval(hi);
    *out = static_cast<double>(BetweenNodes(static_cast<float>(*pq), lo, hi, ylo, yhi));
}

void StaticCurve::PiecewiseAll(const double* pq, double* y, int size) const {
    float node[grid::kCurveNodes];
    float nodeY[grid::kCurveNodes];
    for (int k = 0; k < grid::kCurveNodes; ++k) {
        node[k] = static_cast<float>(k) * grid::kCurveStep;
    }
    EvalAll(node, nodeY, grid::kCurveNodes);
    float direct[kMaxEntries];
    int directAt[kMaxEntries];
    int directCount = 0;
    for (int i = 0; i < size; ++i) {
        const int k = SaturateToInt(pq[i] * grid::kCurveStepsPerUnit);
        if (k > grid::kCurveStepsPerUnit - 1) {
            directAt[directCount] = i;
            direct[directCount++] = static_cast<float>(pq[i]);
        } else if (k >= 0) {
            y[i] = static_cast<double>(BetweenNodes(static_cast<float>(pq[i]), node[k], node[k + 1],
                                                    nodeY[k], nodeY[k + 1]));
        } else {
            // Below the first node (not reached by PQ codes, which are positive).
            double p = pq[i];
            y[i] = static_cast<double>(Eval(static_cast<float>(p)));
            Piecewise(&p, &y[i]);
        }
    }
    if (directCount > 0) {
        float directY[kMaxEntries];
        EvalAll(direct, directY, directCount);
        for (int j = 0; j < directCount; ++j) {
            y[directAt[j]] = static_cast<double>(directY[j]);
        }
    }
}

}  // namespace curve

// The static-metadata curve in the PQ domain: the knee below 25/32 of the input range, above it a
// staircase that starts at the display peak's PQ code and rises 0.0013 per 1/32.
float TavrelAlgo::CalcCurveHDR(float pq) {
    return curve::StaticCurve(maxDisplayLum).Eval(pq);
}

void TavrelAlgo::CalcLumaLutHDR10(double* pq, double* out) {
    if (pq == nullptr || out == nullptr) {
        return;
    }
    curve::StaticCurve(maxDisplayLum).Piecewise(pq, out);
}

}  // namespace tavrel
