// The PQ and HLG transfer functions.
//
// The PQ and HLG transfer functions, in double precision; PQ linear light is normalised to
// 10000 nits.
#include "numeric/TransferFunctions.h"

#include <cmath>

#include "numeric/TransferSteps.h"

namespace tavrel {
namespace tf {
namespace {

constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 0.28466892;
constexpr double kHlgC = 0.55991073;

}  // namespace

double PqForward(double E) {
    return PqForwardLast(PqForwardRatio(PqForwardFirst(E)));
}

double PqInverse(double Y) {
    return PqInverseLast(PqInverseRatio(PqInverseFirst(Y)));
}

double HlgForward(double E) {
    if (E <= 0.5) {
        return E * E * 0.3333333333333333;
    }
    return std::exp(E * 5.591816309728916 - 3.1309179520062234) * 0.08333333333333333 + 0.02372241;
}

double HlgInverse(double L) {
    const double l = ClampUnit(L);
    if (l < 0.08333333333333333) {
        return std::sqrt(3.0 * l);
    }
    return kHlgA * std::log(12.0 * l - kHlgB) + kHlgC;
}

}  // namespace tf
}  // namespace tavrel
