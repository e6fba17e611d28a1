// Per-frame orchestration of the table build: content statistics and PQ limits, the curve
// rebuild, the transfer tables, the luma tables as lutMode asks, and the saturation table.
#include <algorithm>
#include <cstring>

#include "engine/ContentType.h"
#include "lut/FixedPoint.h"
#include "lut/FrameTables.h"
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

// The saturation table: the gain of every sample level, in units of 1/1024. Its key is what the
// gain reads: the content type, the metadata's saturation fields, and the screen peak (static
// metadata) or the curve (every other type).
void BuildSaturation(TavrelAlgo& e, const CuvaMetadata& meta) {
    TavrelAlgo::TableKey key;
    std::memset(&key, 0, sizeof(key));
    key.contentType = e.contentType;
    key.satFlag = meta.color_saturation_mapping_flag;
    key.satNum = meta.color_saturation_num;
    key.satGain0 = meta.color_saturation_gain[0];
    key.satGain1 = meta.color_saturation_gain[1];
    if (IsStatic(e.contentType)) {
        key.peak = e.maxDisplayLum;
    } else {
        std::memcpy(&key.curve, &e.toneCurve, sizeof(key.curve));
    }
    uint16_t* sat = e.regBlock.satLut;
    if (e.tableReuse && e.satTable.valid && std::memcmp(&e.satTable.key, &key, sizeof(key)) == 0) {
        std::memcpy(sat, e.satTable.lut, sizeof(e.satTable.lut));
        return;
    }
    float level[hdmd::kSatSize];
    for (int j = 0; j < hdmd::kSatFineSize; ++j) {
        level[j] = static_cast<float>(static_cast<double>(SatFineLevel(j)) / 4096.0);
    }
    for (int j = 0; j < hdmd::kSatCoarseSize; ++j) {
        level[hdmd::kSatFineSize + j] =
            static_cast<float>(static_cast<double>(SatCoarseLevel(j)) / 4096.0);
    }
    float s[hdmd::kSatSize];
    ModifySaturationAll(e, level, &meta, s, hdmd::kSatSize);
    for (int j = 0; j < hdmd::kSatSize; ++j) {
        sat[j] = ToEntry(static_cast<double>(s[j]) * kGainScale + 0.5, kSatLimit);
    }
    if (e.tableReuse) {
        e.satTable.valid = true;
        std::memcpy(&e.satTable.key, &key, sizeof(key));
        std::memcpy(e.satTable.lut, sat, sizeof(e.satTable.lut));
    }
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

    BuildSaturation(*this, meta);
}

}  // namespace tavrel
