// The knee curve with its spline fitted once: the fit depends only on the display peak, so a
// table evaluates one fit at all its inputs.
#ifndef TAVREL_SRC_LUT_KNEE_FIT_H
#define TAVREL_SRC_LUT_KNEE_FIT_H

#include "tavrel/TavrelAlgo.h"

namespace tavrel {

struct KneeFit {
    float peak;
    float a[13];
    float b[13];
    float c[13];
    float d[13];
};

// The fit HdrKneeProc(·, peak) makes.
void FitKnee(TavrelAlgo& engine, float peak, KneeFit& fit);

// HdrKneeProc(lumIn, fit.peak).
float EvalKnee(TavrelAlgo& engine, KneeFit& fit, float lumIn);

}  // namespace tavrel

#endif  // TAVREL_SRC_LUT_KNEE_FIT_H
