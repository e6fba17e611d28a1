// PQ (SMPTE ST 2084) and HLG (BT.2100) transfer functions, in double precision. PQ linear light is
// normalised to 10000 nits.
#include <cmath>

#include "lut/TransferSteps.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

constexpr double kHlgA = 0.17883277;
constexpr double kHlgB = 0.28466892;
constexpr double kHlgC = 0.55991073;

}  // namespace

double TavrelAlgo::TfPqForward(double E) {
    return tf::PqForwardLast(tf::PqForwardRatio(tf::PqForwardFirst(E)));
}

double TavrelAlgo::TfPqInverse(double Y) {
    return tf::PqInverseLast(tf::PqInverseRatio(tf::PqInverseFirst(Y)));
}

double TavrelAlgo::TfHlgForward(double E) {
    if (E <= 0.5) {
        return E * E * 0.3333333333333333;
    }
    return std::exp(E * 5.591816309728916 - 3.1309179520062234) * 0.08333333333333333 + 0.02372241;
}

double TavrelAlgo::TfHlgInverse(double L) {
    const double l = tf::ClampUnit(L);
    if (l < 0.08333333333333333) {
        return std::sqrt(3.0 * l);
    }
    return kHlgA * std::log(12.0 * l - kHlgB) + kHlgC;
}

}  // namespace tavrel
