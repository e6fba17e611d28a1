// Luma gain tables. The display looks the gain up by a 16-bit code that carries linear light
// raised to 1/1.8 (the EOTF table's output); an entry is (tone-mapped / input linear light)^(1/1.8)
// in units of 1/1024. The fine table covers codes 1..2017 in steps of 32, the coarse table codes
// 2017..67297 in steps of 256; both sample code 2017.
#include <cmath>

#include "lut/FixedPoint.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

constexpr int kFineFirstCode = 1;
constexpr int kFineStride = 32;
constexpr int kCoarseFirstCode = 2017;
constexpr int kCoarseStride = 256;
constexpr int kHdrGainLimit = 4095;
constexpr int kSdrGainLimit = 4096;
constexpr double kInvGamma = 0.5555555555555556;  // 1/1.8

bool IsHlg(uint32_t contentType) {
    return contentType == 1 || contentType == 3;
}
bool IsStatic(uint32_t contentType) {
    return contentType == 2 || contentType == 3;
}

}  // namespace

// Static-metadata curve in the PQ domain: the knee below 25/32 of the input range, above it a
// staircase that starts at the display peak's PQ code and rises 0.0013 per 1/32.
float TavrelAlgo::CalcCurveHDR(float pq) {
    const int n = SaturateToInt(pq * 32.0f);
    if (n > 24) {
        const double steps = static_cast<double>(static_cast<float>(n - 25));
        return static_cast<float>(std::fma(steps, 0.0013, TfPqInverse(maxDisplayLum * 0.0001)));
    }
    const float lum = static_cast<float>(TfPqForward(pq) * 10000.0);
    const float out = HdrKneeProc(lum, static_cast<float>(maxDisplayLum));
    return static_cast<float>(TfPqInverse(static_cast<double>(out) * 0.0001));
}

// The static-metadata curve as 32 linear pieces between its values at multiples of 1/32; *out is
// left alone from the last node on.
void TavrelAlgo::CalcLumaLutHDR10(double* pq, double* out) {
    const int k = SaturateToInt(*pq * 32.0);
    if (k > 31) {
        return;
    }
    const float lo = static_cast<float>(k) * 0.03125f;
    const float hi = static_cast<float>(k + 1) * 0.03125f;
    const float ylo = CalcCurveHDR(lo);
    const float yhi = CalcCurveHDR(hi);
    *out = static_cast<double>((static_cast<float>(*pq) - lo) * (yhi - ylo) / (hi - lo) + ylo);
}

void TavrelAlgo::CalcLumaLutCuva(double step, double scale, int size) {
    uint16_t* table;
    int first;
    int stride;
    if (size == hdmd::kLumaFineSize) {
        table = regBlock.lumaLutFine;
        first = kFineFirstCode;
        stride = kFineStride;
    } else if (size == hdmd::kLumaCoarseSize) {
        table = regBlock.lumaLutCoarse;
        first = kCoarseFirstCode;
        stride = kCoarseStride;
    } else {
        return;
    }
    for (int i = 0; i < size; ++i) {
        const double x = static_cast<double>(first + stride * i) * step;
        const double lin = std::pow(x, 1.8);
        // HLG is shown as on a 1000-nit display with system gamma 1.2, on the PQ scale.
        const double e = IsHlg(contentType) ? std::pow(lin, 1.2) * 0.1 : lin;
        double p = TfPqInverse(e);
        double y;
        if (IsStatic(contentType)) {
            y = static_cast<double>(CalcCurveHDR(static_cast<float>(p)));
            CalcLumaLutHDR10(&p, &y);
        } else {
            y = static_cast<double>(CalcCurve(static_cast<float>(p), &toneCurve));
        }
        // The gain is relative to the signal's own linear light, before the HLG adjustment.
        const double gain = std::pow(TfPqForward(y) / lin, kInvGamma);
        table[i] = ToEntry(std::fma(gain, scale, 0.5), kHdrGainLimit);
    }
}

// SDR gains from the content table: byte m is the output level for input level 2m + 1, even
// input levels take the mean of their two odd neighbours, and the gain is output over input.
void TavrelAlgo::CalcLumaLutSDR(double scale, int size) {
    if (size == hdmd::kLumaFineSize) {
        for (int i = 0; i < size; ++i) {
            regBlock.lumaLutFine[i] = 1024;
        }
        return;
    }
    if (size != hdmd::kLumaCoarseSize) {
        return;
    }
    regBlock.lumaLutCoarse[0] = 0;
    for (int n = 1; n < size; ++n) {
        double v;
        if (n % 2 != 0) {
            v = static_cast<double>(sdrTable[(n - 1) / 2]) / n;
        } else {
            v = (static_cast<double>(sdrTable[n / 2 - 1]) + static_cast<double>(sdrTable[n / 2])) /
                (2.0 * n);
        }
        regBlock.lumaLutCoarse[n] = ToEntry(std::fma(v, scale, 0.5), kSdrGainLimit);
    }
}

}  // namespace tavrel
