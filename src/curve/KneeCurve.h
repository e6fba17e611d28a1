// The knee curve of static-metadata content and its spline fit.
//
// The knee curve of static-metadata content (nits in, nits out) with its spline fitted once: the
// fit depends only on the display peak, so a table evaluates one fit at all its inputs.
#ifndef TAVREL_SRC_CURVE_KNEE_CURVE_H
#define TAVREL_SRC_CURVE_KNEE_CURVE_H

namespace tavrel {
namespace curve {

constexpr int kKneeKnots = 13;

// Coefficients of the 13-knot spline: constant, linear, quadratic and cubic terms per segment.
struct KneeFit {
    float peak;  // display peak the fit was made for, nits
    float a[kKneeKnots];
    float b[kKneeKnots];
    float c[kKneeKnots];
    float d[kKneeKnots];
};

// Natural cubic spline on unit knot spacing through the 13 knot outputs `knots` (nits).
void FitKneeSpline(const float* knots, float* a, float* b, float* c, float* d);

// The knee at input x (nits) from the fitted terms; y is the display peak, and a y that is not
// >= 0 (NaN included) is returned as it is.
float EvalKneeSpline(float x, float y, const float* a, const float* b, const float* c,
                     const float* d);

// The fit HdrKneeProc(·, peak) makes (peak in nits).
void FitKnee(float peak, KneeFit& fit);

// HdrKneeProc(lumIn, fit.peak): output luminance in nits.
float EvalKnee(const KneeFit& fit, float lumIn);

}  // namespace curve
}  // namespace tavrel

#endif  // TAVREL_SRC_CURVE_KNEE_CURVE_H
