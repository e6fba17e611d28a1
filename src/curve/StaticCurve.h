// The tone curve of static-metadata content.
//
// The tone curve of static-metadata content in the PQ domain: the knee curve below 25/32 of the
// input range, a staircase from the display peak above it, and its 32-piece linear form.
#ifndef TAVREL_SRC_CURVE_STATIC_CURVE_H
#define TAVREL_SRC_CURVE_STATIC_CURVE_H

namespace tavrel {
namespace curve {

class StaticCurve {
  public:
    // peakNits: the screen peak the knee is fitted to, nits (203..1200 on the frame path).
    explicit StaticCurve(double peakNits) : peakNits_(peakNits) {}

    // out[i] = the curve at PQ level pq[i] (0..1) for i < count, in PQ. The peak's PQ code and
    // the knee fit are made once per call, and only when an input needs them.
    void EvalAll(const float* pq, float* out, int count) const;
    float Eval(float pq) const;

    // The curve as 32 linear pieces between its values at multiples of 1/32: *out is that value at
    // *pq, and is left alone from the last node (31/32) on.
    void Piecewise(const double* pq, double* out) const;

    // y[i] = the 32-piece form at pq[i] for i < size, and the curve itself from the last node on:
    // the values a luma table samples.
    void PiecewiseAll(const double* pq, double* y, int size) const;

  private:
    double peakNits_;
};

}  // namespace curve
}  // namespace tavrel

#endif  // TAVREL_SRC_CURVE_STATIC_CURVE_H
