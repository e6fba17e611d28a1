// Which tables a frame builds.
//
// The frame's table build: content statistics and PQ limits, the curve rebuild, the transfer
// tables, the luma tables as lutMode asks, and the saturation table.
#include "engine/FrameBuild.h"
#include "lut/TransferTables.h"
#include "numeric/FixedPoint.h"
#include "numeric/LutMode.h"
#include "numeric/SampleGrids.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

constexpr uint16_t kCurveKind = 4;
constexpr double kGainScale = 1024.0;  // gain 1.0 as a table value

}  // namespace

void TavrelAlgo::CalcLutCuva(CuvaMetadata& meta, hdmd::HdrCalibParam& calib) {
    chromaExp = 0;
    ratioExp = 0;

    const float codeScale = static_cast<float>(1.0 / 4095.0);
    minSourcePq = static_cast<float>(meta.minimum_maxrgb) * codeScale;
    avgLum = static_cast<double>(static_cast<float>(meta.average_maxrgb) * codeScale);

    const LutMode mode = LutModeOf(calib.lutMode);
    if (BuildsSdrGain(mode)) {
        minDisplayPq = 0.0f;
        maxDisplayPq = static_cast<float>(TfPqInverse(maxDisplayLum * 0.0001));
        curveType = kCurveKind;
        minDisplayPqCode = 0;
    } else if (RebuildsCurve(mode)) {
        minDisplayPq = static_cast<float>(TfPqInverse(blackLevel * 0.0001));
        curveType = kCurveKind;
        minDisplayPqCode = ToEntry(static_cast<double>(minDisplayPq * 16384.0f) + 0.5, 65535);
        InitFull(meta);
    }

    CalcEotf(lut::kEotfInputMax, lut::kEotfOutputMax);
    CalcOetf(lut::kOetfInputMax, lut::kOetfOutputMax);
    SetToneMapping(toneCurve);

    if (BuildsLumaFromCurve(mode)) {
        CalcLumaLutCuva(grid::kLumaCodeStep, kGainScale, hdmd::kLumaFineSize);
        CalcLumaLutCuva(grid::kLumaCodeStep, kGainScale, hdmd::kLumaCoarseSize);
    } else if (BuildsSdrGain(mode)) {
        // The gain times 1024 is exact, so the fused rounding of the SDR builder gives the same
        // entries as an unfused one.
        CalcLumaLutSDR(kGainScale, hdmd::kLumaFineSize);
        CalcLumaLutSDR(kGainScale, hdmd::kLumaCoarseSize);
    }

    engine::BuildSaturation(*this, meta);
}

}  // namespace tavrel
