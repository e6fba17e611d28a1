// The two tone curves behind the interface the tables sample them through.
#include "curve/TableCurve.h"

#include "curve/CurveMath.h"

namespace tavrel {
namespace curve {

void CuvaTableCurve::Levels(const float* level, float* out, int count) const {
    EvalCurveAll(curve_, level, out, count);
}

// Works in blocks the size of the two stack arrays, so count may exceed that size; a count of zero
// writes nothing.
void CuvaTableCurve::LumaSamples(const double* pq, double* y, int count) const {
    float in[hdmd::kLumaCoarseSize];
    float out[hdmd::kLumaCoarseSize];
    for (int from = 0; from < count; from += hdmd::kLumaCoarseSize) {
        // The last block takes the remainder: one input more than the array size gives a full
        // block, then a block of 1.
        const int n = count - from < hdmd::kLumaCoarseSize ? count - from : hdmd::kLumaCoarseSize;
        for (int i = 0; i < n; ++i) {
            in[i] = static_cast<float>(pq[from + i]);
        }
        EvalCurveAll(curve_, in, out, n);
        for (int i = 0; i < n; ++i) {
            y[from + i] = static_cast<double>(out[i]);
        }
    }
}

// Evaluates the curve itself at each level, so between nodes results can differ from LumaSamples.
void StaticTableCurve::Levels(const float* level, float* out, int count) const {
    curve_.EvalAll(level, out, count);
}

// At most hdmd::kLumaCoarseSize inputs may lie at 31/32 or above, because PiecewiseAll gathers
// those in arrays of that size.
void StaticTableCurve::LumaSamples(const double* pq, double* y, int count) const {
    curve_.PiecewiseAll(pq, y, count);
}

}  // namespace curve
}  // namespace tavrel
