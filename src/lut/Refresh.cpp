// The global tone-mapping refresh and its curve.
//
// Global tone-mapping refresh: statistics from static metadata and a measured average picture
// level, the choice of a simple global curve F(q) = a * (p*q / ((p-1)*q + 1))^m + b on PQ codes,
// and the fit of its gain and offset to the input and output ranges.
#include <cmath>

#include "numeric/Arithmetic.h"
#include "numeric/FixedPoint.h"
#include "platform/platform.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

constexpr double kInvU16 = 1.5259021896696422e-05;    // 1/65535
constexpr double kInv10Bit = 0.0009775171065493646;   // 1/1023
constexpr double kBlendSlope = 1.4329594072761063;    // steepness of the blend weight
constexpr double kNextAboveOne = 1.0000000000000002;  // the double right above 1
constexpr double kVarWeight = 2.58;

// Input-limit thresholds of the fixed 500-nit curve, PQ codes.
constexpr double kSetALow = 0.774728;
constexpr double kSetAHigh = 0.851638;
constexpr double kSetATop = 0.92345;

// Base of the fixed 500-nit curve: every step in double, p - 1 taken in single precision.
double BaseSetA(double q, float p, float m) {
    const double num = q * static_cast<double>(p);
    const double den = std::fma(q, static_cast<double>(p - 1.0f), 1.0);
    return std::pow(Quot(num, den), static_cast<double>(m));
}

// Base of the display-range curve: both products in single precision, the rest in double.
double BaseSetB(float q, float p, float m) {
    const float qpm1 = q * (p - 1.0f);
    const float qp = q * p;
    const double den = static_cast<double>(qpm1) + 1.0;
    return std::pow(Quot(static_cast<double>(qp), den), static_cast<double>(m));
}

}  // namespace

int TavrelAlgo::CheckRefreshLut(hdmd::HdrCalibParam& param) {
    const uint32_t mode = param.refreshMode;
    if (mode == 2 && gtmEnable != 0) {
        return 1;
    }
    if (mode == 1 && gtmEnable == 1 && gtmUpdate == 1) {
        return 1;
    }
    if (mode == 1 && param.gtmStrength != 0 && gtmEnable != 0) {
        return 1;
    }
    TAVREL_LOGE(TAVREL_TAG_HDF, "HDR refresh error\n");
    return 0;
}

double TavrelAlgo::InitRefreshLut(hdmd::StaticMetadata md, unsigned avgLevel, unsigned avgMode,
                                  hdmd::HdrCalibParam& param) {
    avgLum = static_cast<double>(md.maxFall);
    varLum = 0;
    maxLum = static_cast<double>(md.maxMasteringLum);
    maxCll = md.maxCll;

    // A mastering peak of 1000 nits or less, or far above the frame-average level, is not trusted.
    if (md.maxMasteringLum <= 1000u || 20u * md.maxFall < md.maxMasteringLum) {
        maxLum = 4000.0;
    }
    if (md.maxCll < md.maxFall) {
        TAVREL_LOGI(TAVREL_TAG_HDF, "Static Metadata Error, use default setting.");
        maxCll = 1000;
        avgLum = 500.0;
    } else if (md.maxCll == 0 && md.maxFall == 0) {
        TAVREL_LOGI(TAVREL_TAG_HDF, "Lose static metadata, use default setting.");
        maxLum = 4000.0;
        maxCll = 1000;
        avgLum = 500.0;
    }

    maxDisplayPq = 0;
    gtmInMaxPq = 0;
    minDisplayPq = 0;
    minSourcePq = 0;
    curveParams.p = 0;
    curveParams.m = 0;
    curveParams.a = 0;
    curveParams.b = 0;
    chromaExp = 0;
    ratioExp = 0;

    if (param.lutMode <= 1) {
        avgLum *= kInvU16;
        varLum *= kInvU16;
        maxLum *= kInvU16;
    }
    if (avgMode > 1) {
        return 0;
    }

    const double r = avgLevel * kInv10Bit;
    double d = std::fabs(r - avgLum);
    if (!(r > 1e-6)) {
        d = d * 0.02;
    }
    // h = tanh(t * ln2 * kBlendSlope) / 2. For a large level difference (un-normalised levels, or
    // an average level far beyond the 10-bit range) u overflows and the quotient would be inf/inf;
    // h has reached its limit 0.5 there. v cannot overflow (t >= -2) and its underflow to 0 already
    // yields exactly 0.5.
    const double t = std::fma(d, 8.0, -2.0);
    const double u = std::exp2(t * kBlendSlope);
    const double v = std::exp2(t * -kBlendSlope);
    const double h = std::isinf(u) ? 0.5 : (u - v) * 0.5 / (u + v);

    const double measured = (h + 0.5) * r;
    avgLum = std::fma(0.5 - h, avgLum, measured);
    return d;
}

void TavrelAlgo::CalcInputLum(double* level, double limit, double low, double high, double top) {
    if (level == nullptr) {
        return;
    }
    const double limited = std::fmin(std::fmin(*level, maxLum), limit);
    if (limited != *level) {
        *level = limited;
    }
    if (*level > high) {
        gtmInMaxPq = std::fmin(top, limit);
    } else if (*level > low) {
        gtmInMaxPq = std::fmin(high, limit);
    } else {
        gtmInMaxPq = low;
    }
    minSourcePq = 0;
}

void TavrelAlgo::RefreshLut(hdmd::StaticMetadata md, unsigned avgLevel, unsigned avgMode,
                            hdmd::HdrCalibParam& param) {
    (void)InitRefreshLut(md, avgLevel, avgMode, param);
    const double cllPq = TfPqInverse(maxCll * 0.0001);

    double o = 0;
    double t = 0;
    if (param.lutMode == 1) {
        // Fixed 500-nit output range; the input limit follows the content level.
        if (avgLum <= 0.1) {
            curveParams.p = 4.0f;
            ratioExp = -0.2;
        } else if (avgLum > 0.6) {
            curveParams.p = 3.5f;
            ratioExp = 0.2;
        } else {
            curveParams.p = static_cast<float>(4.1 - avgLum);
            ratioExp = std::fma(avgLum, 0.8, -0.28);
        }
        if (avgLum <= 0.3) {
            chromaExp = 0.2;
        } else if (avgLum > 0.6) {
            chromaExp = -0.3;
        } else {
            chromaExp = std::fma(-avgLum, kNextAboveOne, 0.5);
        }
        double level = std::fma(varLum, kVarWeight, avgLum);
        CalcInputLum(&level, cllPq, kSetALow, kSetAHigh, kSetATop);
        curveParams.m = 2.4f;
        maxDisplayPq = static_cast<float>(TfPqInverse(0.05));
        blackLevel = 0.0008;
        minDisplayPq = static_cast<float>(TfPqInverse(8e-08));
        o = BaseSetA(static_cast<double>(minSourcePq), curveParams.p, curveParams.m);
        t = BaseSetA(gtmInMaxPq, curveParams.p, curveParams.m);
        curveType = 4;
    } else if (param.lutMode == 0) {
        // The display's own range, mapped onto itself.
        if (avgLum <= 0.1) {
            curveParams.p = 31.0f;
        } else if (avgLum > 0.5) {
            curveParams.p = 32.0f;
        } else {
            curveParams.p = static_cast<float>(std::fma(2.5, avgLum, 30.75));
        }
        ratioExp = 0.2;
        chromaExp = -0.3;
        curveParams.m = 18.0f;
        if (screenType == 1) {
            curveParams.p = 4.0f;
            curveParams.m = 2.4f;
        }
        if (param.gtmStrength == 1) {
            curveParams.m = screenType == 1 ? 2.0f : 15.0f;
        } else if (param.gtmStrength == 2) {
            curveParams.m = screenType == 1 ? 1.33f : 10.0f;
        }
        const double p1 = TfPqInverse(0.1);
        const double p2 = TfPqInverse(0.2);
        const double p4 = TfPqInverse(0.4);
        double level = std::fma(varLum, kVarWeight, avgLum);
        CalcInputLum(&level, cllPq, p1, p2, p4);
        blackLevel = 0;
        minDisplayPq = static_cast<float>(TfPqInverse(0.0));
        maxDisplayPq = static_cast<float>(TfPqInverse(maxDisplayLum * 0.0001));
        maxSourcePq = maxDisplayPq;
        o = BaseSetB(minSourcePq, curveParams.p, curveParams.m);
        t = BaseSetB(maxSourcePq, curveParams.p, curveParams.m);
        curveType = 6;
    } else {
        // Statistics only: the curve stays cleared and no table is rebuilt.
        CalcGtmLut(param);
        return;
    }

    // Fit F onto [minDisplayPq, maxDisplayPq] over the input range.
    const float range = maxDisplayPq - minDisplayPq;
    curveParams.a = static_cast<float>(Quot(static_cast<double>(range), t - o));
    curveParams.b = static_cast<float>(
        std::fma(-o, static_cast<double>(curveParams.a), static_cast<double>(minDisplayPq)));
    minDisplayPqCode = ToEntry(static_cast<double>(minDisplayPq * 16384.0f) + 0.5, 65535);

    CalcGtmLut(param);
}

}  // namespace tavrel
