// Tables of the global tone-mapping refresh: luma gains, saturation gains and three power-law
// chroma ratio tables, all derived from the refresh curve held in curveParams.
#include <algorithm>
#include <cmath>

#include "lut/FixedPoint.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

constexpr int kEntryMax = 4095;
constexpr int kRatioMax = 16383;
constexpr double kInvGamma = 0.5555555555555556;  // 1/1.8
constexpr double kStep16 = 1.0 / 65536.0;
constexpr double kStep12 = 1.0 / 4096.0;
constexpr double kStep10 = 1.0 / 1024.0;

// F(q) = a * base(q) + b, kept inside the output range. The lower bound is applied first, so
// the upper one wins when the two cross.
double RefreshCurve(const TavrelAlgo& e, double q) {
    const double p = e.curveParams.p;
    const double num = q * p;
    const double den = std::fma(p - 1.0, q, 1.0);
    const double base = std::pow(num / den, static_cast<double>(e.curveParams.m));
    double y =
        std::fma(static_cast<double>(e.curveParams.a), base, static_cast<double>(e.curveParams.b));
    y = std::fmax(y, static_cast<double>(e.minDisplayPq));
    return std::fmin(y, static_cast<double>(e.maxDisplayPq));
}

}  // namespace

void TavrelAlgo::CalcGtmLut(hdmd::HdrCalibParam& param) {
    if (param.lutMode > 1) {
        return;
    }
    CalcLumaLut(kStep16, 1024.0, hdmd::kLumaFineSize);
    CalcLumaLut(kStep16, 2048.0, hdmd::kLumaCoarseSize);
    CalcChromaLut(kStep12, hdmd::kSatFineSize);
    CalcChromaLut(kStep12, hdmd::kSatCoarseSize);
    CalcChromaRatioLut(kStep10, ratioExp * 0.25, hdmd::kChromaRatioSize, 0);
    CalcChromaRatioLut(kStep10, ratioExp, hdmd::kChromaRatioSize, 1);
    CalcChromaRatioLut(kStep10, ratioExp * 0.25, hdmd::kChromaRatioSize, 2);
}

int TavrelAlgo::CalcLumaRatio(double x, double scale) {
    const double q = TfPqInverse(std::pow(x, 1.8));
    const double qc = std::fmin(std::fmax(q, static_cast<double>(minSourcePq)), gtmInMaxPq);
    // The gain is taken against the clamped input, so every sample above the input ceiling
    // shares one gain.
    const double lin = TfPqForward(qc);
    const double gain = std::pow(TfPqForward(RefreshCurve(*this, qc)) / lin, kInvGamma);
    return ToEntry(std::fma(gain, scale, 0.5), kEntryMax);
}

void TavrelAlgo::CalcLumaLut(double step, double scale, int size) {
    if (size == hdmd::kLumaFineSize) {
        for (int i = 0; i < hdmd::kLumaFineSize; ++i) {
            const double x = static_cast<double>(1 + 32 * i) * step;
            regBlock.lumaLutFine[i] = static_cast<uint16_t>(CalcLumaRatio(x, scale));
        }
    } else if (size == hdmd::kLumaCoarseSize) {
        for (int i = 0; i < hdmd::kLumaCoarseSize; ++i) {
            const double x = static_cast<double>(2017 + 256 * i) * step;
            regBlock.lumaLutCoarse[i] = static_cast<uint16_t>(CalcLumaRatio(x, scale));
        }
    }
}

int TavrelAlgo::CalcChromaRatio(double x) {
    // Directly on the PQ sample: no input clamp and no linear light.
    const double g = std::pow(RefreshCurve(*this, x) / x, chromaExp);
    return ToEntry(std::fma(g, 1024.0, 0.5), kEntryMax);
}

void TavrelAlgo::CalcChromaLut(double step, int size) {
    if (size == hdmd::kSatFineSize) {
        for (int i = 0; i < hdmd::kSatFineSize; ++i) {
            const double x = static_cast<double>(6 + 4 * i) * step;
            regBlock.satLut[i] = static_cast<uint16_t>(CalcChromaRatio(x));
        }
    } else if (size == hdmd::kSatCoarseSize) {
        // The last four coarse entries all sample the top code 4095.
        for (int i = 0; i < hdmd::kSatCoarseSize; ++i) {
            const double x = static_cast<double>(std::min(16 * i, 4029) + 66) * step;
            regBlock.satLut[hdmd::kSatFineSize + i] = static_cast<uint16_t>(CalcChromaRatio(x));
        }
    }
}

void TavrelAlgo::CalcChromaRatioLut(double step, double power, int count, int type) {
    uint16_t* table = nullptr;
    switch (type) {
        case 0:
            table = regBlock.chromaRatioLut0;
            break;
        case 1:
            table = regBlock.chromaRatioLut1;
            break;
        case 2:
            table = regBlock.chromaRatioLut2;
            break;
        default:
            return;
    }
    const int n = std::min(count, hdmd::kChromaRatioSize);
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<double>(1 + 4 * i) * step;
        table[i] = ToEntry(std::fma(std::pow(x, power), 2048.0, 0.5), kRatioMax);
    }
}

}  // namespace tavrel
