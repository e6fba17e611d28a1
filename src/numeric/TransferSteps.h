// The PQ transfer functions split into steps, and their table-wide forms.
//
// The PQ transfer steps: each PQ function split into its two power steps, and table-wide forms. A
// table converts all its entries step by step (every first power, then every second power), so
// that the independent library calls of neighbouring entries overlap instead of forming one long
// chain per entry; each entry goes through exactly the operations of the scalar function.
#ifndef TAVREL_SRC_NUMERIC_TRANSFER_STEPS_H
#define TAVREL_SRC_NUMERIC_TRANSFER_STEPS_H

#include <cmath>

#include "numeric/Arithmetic.h"

namespace tavrel {
namespace tf {

constexpr double kPqM1 = 0.1593017578125;
constexpr double kPqM2 = 78.84375;
constexpr double kPqC1 = 0.8359375;
constexpr double kPqC2 = 18.8515625;
constexpr double kPqC3 = 18.6875;
constexpr double kPqInvM2 = 0.012683313515655966;
constexpr double kPqInvM1 = 6.277394636015326;
// The exponent that turns linear light into the 16-bit code the EOTF table and the luma gains
// carry: 1/1.8.
constexpr double kInvGamma = 0.5555555555555556;

// TfPqForward(E) = PqForwardLast(PqForwardRatio(PqForwardFirst(E))).
inline double PqForwardFirst(double E) {
    return std::pow(ClampUnit(E), kPqInvM2);
}
inline double PqForwardRatio(double p) {
    return MaxNum(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p);
}
inline double PqForwardLast(double r) {
    return std::pow(r, kPqInvM1);
}

// TfPqInverse(Y) = PqInverseLast(PqInverseRatio(PqInverseFirst(Y))).
inline double PqInverseFirst(double Y) {
    return std::pow(ClampUnit(Y), kPqM1);
}
inline double PqInverseRatio(double y) {
    return (kPqC1 + kPqC2 * y) / (1.0 + kPqC3 * y);
}
inline double PqInverseLast(double r) {
    return std::pow(r, kPqM2);
}

// v[i] = TfPqForward(v[i]) for i < n. The quotients get a pass of their own, so that no power
// waits on a division.
inline void PqForwardAll(double* v, int n) {
    for (int i = 0; i < n; ++i) {
        v[i] = PqForwardFirst(v[i]);
    }
    for (int i = 0; i < n; ++i) {
        v[i] = PqForwardRatio(v[i]);
    }
    for (int i = 0; i < n; ++i) {
        v[i] = PqForwardLast(v[i]);
    }
}

// v[i] = TfPqInverse(v[i]) for i < n.
inline void PqInverseAll(double* v, int n) {
    for (int i = 0; i < n; ++i) {
        v[i] = PqInverseFirst(v[i]);
    }
    for (int i = 0; i < n; ++i) {
        v[i] = PqInverseRatio(v[i]);
    }
    for (int i = 0; i < n; ++i) {
        v[i] = PqInverseLast(v[i]);
    }
}

}  // namespace tf
}  // namespace tavrel

#endif  // TAVREL_SRC_NUMERIC_TRANSFER_STEPS_H
