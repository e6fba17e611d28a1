// Base-curve parameters of a frame.
//
// Base-curve parameters of a frame: defaults from the content statistics and the screen, then the
// parameter sets carried in the metadata; the gain ceiling and the re-fit of a limited gain.
#include <cmath>
#include <cstring>

#include "curve/CurveMath.h"
#include "numeric/FixedPoint.h"

namespace tavrel {
namespace curve {

const CuvaMetadata& MetadataOrZero(const CuvaMetadata* meta) {
    static const CuvaMetadata kEmpty{};
    return meta != nullptr ? *meta : kEmpty;
}

float GainCeiling(float p) {
    float p0;
    float p1;
    float a0;
    float a1;
    if (!(p > 2.5f)) {
        return 0.99f;
    } else if (!(p > 3.5f)) {
        p0 = 2.5f, p1 = 3.5f, a0 = 0.99f, a1 = 0.879f;
    } else if (!(p > 4.5f)) {
        p0 = 3.5f, p1 = 4.5f, a0 = 0.879f, a1 = 0.777f;
    } else if (!(p > 7.5f)) {
        p0 = 4.5f, p1 = 7.5f, a0 = 0.777f, a1 = 0.54f;
    } else {
        return 0.54f;
    }
    const float upper = a1 * (p - p0);
    return std::fmaf(a0, p1 - p, upper) / (p1 - p0);
}

bool ExponentsNearDefault(float m, float n) {
    const double dm = m;
    const double dn = n;
    return dm >= 2.35 && dm <= 2.45 && dn >= 0.95 && dn <= 1.05;
}

float CeilingValueAt(const cuva_curve& c, float B, float aMax) {
    const float bn = std::pow(B, c.n);
    float den = std::fmaf(c.K1 * c.p - c.K2, bn, c.K3);
    if (den == 0.0f) {
        den = 1.0f;
    }
    const float h = Quot(c.p * bn, den);
    return std::fmaf(aMax, std::pow(h, c.m), c.b);
}

}  // namespace curve

using curve::kInv1023f;
using curve::kInv127f;
using curve::kInv4092f;
using curve::kInv4095f;

void TavrelAlgo::InitFull(CuvaMetadata& metadata) {
    curMetadata = &metadata;
    cuva_curve work{};
    float lum[3];
    lum[0] = static_cast<float>(TfPqInverse(maxDisplayLum * 0.0001));
    lum[1] = 0.0f;
    lum[2] = static_cast<float>(masterMaxPq);
    float display = 0.0f;
    float source = 0.0f;
    GetCuvaBaseParameter(lum, &work, &display, &source);
    maxDisplayPq = display;
    splineMaxDisplayPq = display;
    maxSourcePq = source;
    GetCuva3Spline(&metadata, display, source, &work);
    std::memcpy(&curveParams, &work, sizeof(CurveParams));
}

void TavrelAlgo::GetCuvaBaseParameter(float* lum, cuva_curve* curve, float* outMaxDisplay,
                                      float* outMaxSource) {
    if (lum == nullptr || curve == nullptr || outMaxDisplay == nullptr || outMaxSource == nullptr) {
        return;
    }
    const CuvaMetadata& md = curve::MetadataOrZero(curMetadata);
    const double maxN = static_cast<float>(md.maximum_maxrgb) * kInv4095f;
    const double avgN = static_cast<float>(md.average_maxrgb) * kInv4095f;
    const double varN = static_cast<float>(md.variance_maxrgb) * kInv4095f;

    curve->n = 1.0f;
    curve->m = 2.4f;
    curve->K1 = 1.0f;
    curve->K2 = 1.0f;
    curve->K3 = 1.0f;
    curve->b = lum[1];

    float p0;
    if (avgN > 0.6) {
        p0 = 3.5f;
    } else if (avgN <= 0.3) {
        p0 = 4.0f;
    } else {
        p0 = static_cast<float>(std::fma(-1.6666666666666667, avgN, 4.5));
    }

    maxDisplayPq = lum[0];
    minDisplayPq = lum[1];
    minSourcePq = 0.0f;

    // Content peak estimate, held between the 100 cd/m2 floor, the display peak and the mastering
    // peak.
    const float spread = static_cast<float>(std::fma(varN, 0.5, avgN));
    float e = static_cast<float>(std::fma(maxN, 0.2, static_cast<double>(spread) * 0.8));
    e = std::fmin(lum[2], e);
    if (static_cast<double>(e) < 0.5081) {
        e = 0.5081f;
    }
    e = std::fmax(e, lum[0]);
    maxSourcePq = e;

    // p rises continuously by 0.6 as the peak goes from 0.75 to 0.9; the ramp's slope is the
    // double just below 4.
    const double src = maxSourcePq;
    const float p1 = src > 0.9 ? static_cast<float>(p0 + 0.6) : p0;
    double ramp = 0.0;
    if (!(src > 0.9) && !(maxSourcePq <= 0.75f)) {
        ramp = std::fma(src, 3.9999999999999996, -3.0);
    }
    curve->p = static_cast<float>(static_cast<double>(p1) + ramp);

    // Gain that maps the content range onto the display range.
    const float p = curve->p;
    const float m = curve->m;
    const float k3 = curve->K3;
    auto g = [p, m, k3](float x) { return std::pow(Quot(p * x, std::fmaf(p - 1.0f, x, k3)), m); };
    curve->a = Quot(maxDisplayPq - minDisplayPq, g(maxSourcePq) - g(minSourcePq));

    GetCurveParameter(lum, curve, nullptr, nullptr);

    *outMaxDisplay = maxDisplayPq;
    *outMaxSource = maxSourcePq;
}

namespace {

// Takes parameter set i into the base-curve fields, adapted to the display when it was made for
// another peak. Returns whether the search ends with this set.
bool TakeParameterSet(TavrelAlgo& e, const CuvaMetadata& md, int i, const float* lum,
                      cuva_curve* curve) {
    curve->p = static_cast<float>(static_cast<double>(md.mp[i]) * 0.0006103888176768602);
    curve->m = static_cast<float>(static_cast<double>(md.mm[i]) * 0.1);
    curve->a = static_cast<float>(md.ma[i]) * kInv1023f;
    curve->b = static_cast<float>(md.mb[i]) * kInv4092f;
    curve->n = static_cast<float>(static_cast<double>(md.mn[i]) * 0.1);
    curve->K1 = static_cast<float>(md.K1[i]);
    curve->K2 = static_cast<float>(md.K2[i]);
    curve->K3 = md.K3[i] <= 1 ? static_cast<float>(md.K3[i]) : e.maxSourcePq;

    const float t = static_cast<float>(md.targeted_system_display_maximum_luminance[i]) * kInv4095f;
    if (static_cast<double>(std::fabs(t - lum[0])) <= 1e-15) {
        return true;
    }
    const uint32_t mode = md.Deltamode[i];
    if (mode >= 7 && (mode & 1u) != 0) {
        return false;  // kept as coded; a later set may still replace it
    }
    // Adapt the set made for peak t to this display.
    const float lt = static_cast<float>(e.TfPqForward(t) * 10000.0);
    const float ld = static_cast<float>(e.TfPqForward(lum[0]) * 10000.0);
    float s = static_cast<float>(md.Delta[i]) * kInv127f;
    if (mode == 2 || mode == 6) {
        s = -s;
    }
    const float gap = static_cast<float>(static_cast<double>(std::fabs(ld - lt)) * 0.01);
    const float dp =
        static_cast<float>(std::sqrt(static_cast<double>(gap)) * static_cast<double>(s));
    curve->p = std::fmin(std::fmax(curve->p + dp, 3.0f), 7.5f);
    const float k = (lum[0] - lum[1]) / t;  // t > 0: a zero target was skipped
    curve->a = curve->a * k;
    curve->b = curve->b * k;
    return true;
}

}  // namespace

void TavrelAlgo::GetCurveParameter(float* lum, cuva_curve* curve, float* unusedA, float* unusedB) {
    (void)unusedA;
    (void)unusedB;
    if (lum == nullptr || curve == nullptr) {
        return;
    }
    const CuvaMetadata& md = curve::MetadataOrZero(curMetadata);
    const bool display100 = SaturateToInt(lum[0] * 4095.0f) == 2080;
    for (int i = 0; i < kMaxParamSets; ++i) {
        const uint32_t target = md.targeted_system_display_maximum_luminance[i];
        // A set without a target peak cannot be scaled to the display (the gain would be divided
        // by zero); it is treated like a set without parameters.
        if (md.Base_flag[i] == 0 || target == 0 || display100 != (target == 2080)) {
            continue;
        }
        const cuva_curve before = *curve;
        const bool last = TakeParameterSet(*this, md, i, lum, curve);
        // Project rule: a set whose base curve is undefined is skipped like a set without
        // parameters, and the curve keeps what it had. Undefined means, for the set as taken and
        // adapted above: q + K3 <= 0 with q = K1*p - K2, or K3 < 0, or F(1) not finite. Such a
        // curve is unbounded at the top of the range or undefined on part of it; the tables it
        // would give are not always non-finite (several come out finite), but they do not follow
        // from a curve.
        if (!curve::BaseCurveDefined(*curve)) {
            *curve = before;
            continue;
        }
        if (last) {
            return;
        }
    }
}

void TavrelAlgo::SetToneMapping(cuva_curve& curve) {
    std::memcpy(&curve, &curveParams, sizeof(CurveParams));
    curve.highAreaBaseTail = false;
    CheckToneMapping();
}

void TavrelAlgo::GetCuvaBaseParameterAdjust(cuva_curve* curve) {
    if (curve == nullptr) {
        return;
    }
    const float aMax = curve::GainCeiling(curve->p);
    curve->aLimited = 0;
    if (curve->a > aMax) {
        curve->a = aMax;
        curve->aLimited = 1;
    }
}

void TavrelAlgo::AdjustCuvaParameter(float maxDisplay, float maxSource, cuva_curve* curve) {
    if (curve == nullptr) {
        return;
    }
    cuva_curve& c = *curve;
    if (c.aLimited == 0 || !curve::ExponentsNearDefault(c.m, c.n) || !c.areaSplineEnable) {
        return;
    }
    const float B = std::fmax(maxSource, maxDisplay);
    const float q = c.K1 * c.p - c.K2;
    const float bn = std::pow(B, c.n);
    const float den = std::fmaf(q, bn, c.K3);
    const float h = Quot(c.p * bn, den);
    const float H = den == 0.0f ? c.p * bn : h;
    const float fb = std::fmaf(c.a, std::pow(H, c.m), c.b);
    const float invB = Quot(1.0f, B);
    const float r = fb * invB;
    const float t = Quot(std::fmax(maxDisplay * invB - r, 0.0f), 1.0f - r);

    // Lift the line below the area pair and slide the pair up by the same share of the headroom.
    c.areaLowSlope = std::fmaf(t, 1.0f - c.areaLowSlope, c.areaLowSlope);
    const float d = t * (B - c.areaTh[0]);
    c.areaTh[0] += d;
    c.areaTh[1] += d;
    c.areaTh[2] += d;
    const float b = c.b;
    c.b = b - t * b;
    c.a = c.a + t * (b * std::pow(h, -c.m));
}

}  // namespace tavrel
