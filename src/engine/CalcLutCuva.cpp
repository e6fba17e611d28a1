// Per-frame orchestration of the table build: content statistics and PQ limits, the curve
// rebuild, the transfer tables, the luma tables as lutMode asks, and the saturation table.
#include <algorithm>

#include "lut/FixedPoint.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

constexpr uint32_t kRebuildCurve = 0;
constexpr uint32_t kLumaFromCurve = 1;
constexpr uint32_t kSdrGain = 3;
constexpr uint16_t kCurveKind = 4;

constexpr double kLumaStep = 1.0 / 65536.0;  // a 16-bit luma code times this is x = code/2^16
constexpr double kGainScale = 1024.0;        // gain 1.0 as a table value
constexpr int kSatLimit = 4095;

// Saturation sample levels in units of 1/4096: the fine part 6, 10, ..., 66; the coarse part
// 66, 82, ..., 4082, then 4095 four times.
constexpr int SatFineLevel(int j) {
    return 6 + 4 * j;
}
int SatCoarseLevel(int j) {
    return std::min(16 * j, 4029) + 66;
}

}  // namespace

void TavrelAlgo::CalcLutCuva(CuvaMetadata& meta, hdmd::HdrCalibParam& calib) {
    chromaExp = 0;
    ratioExp = 0;

    const float codeScale = static_cast<float>(1.0 / 4095.0);
    minSourcePq = static_cast<float>(meta.minimum_maxrgb) * codeScale;
    avgLum = static_cast<double>(static_cast<float>(meta.average_maxrgb) * codeScale);

    const uint32_t lutMode = calib.lutMode;
    if (lutMode == kSdrGain) {
        minDisplayPq = 0.0f;
        maxDisplayPq = static_cast<float>(TfPqInverse(maxDisplayLum * 0.0001));
        curveType = kCurveKind;
        minDisplayPqCode = 0;
    } else if (lutMode == kRebuildCurve) {
        minDisplayPq = static_cast<float>(TfPqInverse(blackLevel * 0.0001));
        curveType = kCurveKind;
        minDisplayPqCode = ToEntry(static_cast<double>(minDisplayPq * 16384.0f) + 0.5, 65535);
        InitFull(meta);
    }

    CalcEotf(1023, 65535);
    CalcOetf(65535, 4095);
    SetToneMapping(toneCurve);

    if (lutMode == kRebuildCurve || lutMode == kLumaFromCurve) {
        CalcLumaLutCuva(kLumaStep, kGainScale, hdmd::kLumaFineSize);
        CalcLumaLutCuva(kLumaStep, kGainScale, hdmd::kLumaCoarseSize);
    } else if (lutMode == kSdrGain) {
        // The gain times 1024 is exact, so the fused rounding of the SDR builder gives the same
        // entries as an unfused one.
        CalcLumaLutSDR(kGainScale, hdmd::kLumaFineSize);
        CalcLumaLutSDR(kGainScale, hdmd::kLumaCoarseSize);
    }

    uint16_t* sat = regBlock.satLut;
    for (int j = 0; j < hdmd::kSatFineSize; ++j) {
        const float level = static_cast<float>(static_cast<double>(SatFineLevel(j)) / 4096.0);
        const float s = ModifySaturation(level, maxDisplayPq, &meta);
        sat[j] = ToEntry(static_cast<double>(s) * kGainScale + 0.5, kSatLimit);
    }
    for (int j = 0; j < hdmd::kSatCoarseSize; ++j) {
        const float level = static_cast<float>(static_cast<double>(SatCoarseLevel(j)) / 4096.0);
        const float s = ModifySaturation(level, maxDisplayPq, &meta);
        sat[hdmd::kSatFineSize + j] = ToEntry(static_cast<double>(s) * kGainScale + 0.5, kSatLimit);
    }
}

}  // namespace tavrel
