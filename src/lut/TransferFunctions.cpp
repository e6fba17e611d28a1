// PQ (SMPTE ST 2084) and HLG (BT.2100) transfer functions, in double precision. PQ linear light is
// normalised to 10000 nits.
#include <cmath>

#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

constexpr double kPqM1 = 0.1593017578125;
constexpr double kPqM2 = 78.84375;
constexpr double kPqC1 = 0.8359375;
constexpr double kPqC2 = 18.8515625;
constexpr double kPqC3 = 18.6875;
constexpr double kPqInvM2 = 0.012683313515655966;
constexpr double kPqInvM1 = 6.277394636015326;

constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 0.28466892;
constexpr double kHlgC = 0.55991073;

// Clamp to 0..1 with maxNum first, so NaN becomes 0.
inline double ClampUnit(double v) {
    return std::fmin(std::fmax(v, 0.0), 1.0);
}

}  // namespace

double TavrelAlgo::TfPqForward(double E) {
    const double p = std::pow(ClampUnit(E), kPqInvM2);
    const double num = std::fmax(p - kPqC1, 0.0);
    const double den = kPqC2 - kPqC3 * p;
    return std::pow(num / den, kPqInvM1);
}

double TavrelAlgo::TfPqInverse(double Y) {
    const double y = std::pow(ClampUnit(Y), kPqM1);
    return std::pow((kPqC1 + kPqC2 * y) / (1.0 + kPqC3 * y), kPqM2);
}

double TavrelAlgo::TfHlgForward(double E) {
    if (E <= 0.5) {
        return E * E * 0.3333333333333333;
    }
    return std::exp(E * 5.591816309728916 - 3.1309179520062234) * 0.08333333333333333 + 0.02372241;
}

double TavrelAlgo::TfHlgInverse(double L) {
    const double l = ClampUnit(L);
    if (l < 0.08333333333333333) {
        return std::sqrt(3.0 * l);
    }
    return kHlgA * std::log(12.0 * l - kHlgB) + kHlgC;
}

}  // namespace tavrel
