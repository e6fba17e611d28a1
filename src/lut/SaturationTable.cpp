// The saturation gain table builder.
//
// Saturation gain: where the tone curve compresses a PQ level, colour saturation is lowered by
// (tone-mapped / input PQ level)^(gain0 / 128), kept within 0.8..1.
#include "lut/SaturationTable.h"

#include <cmath>

#include "numeric/Arithmetic.h"
#include "numeric/FixedPoint.h"
#include "numeric/SampleGrids.h"

namespace tavrel {
namespace lut {
namespace {

constexpr double kGainScale = 1024.0;  // gain 1.0 as a table value
constexpr int kSatLimit = 4095;

bool MappingOff(const CuvaMetadata* meta) {
    return meta == nullptr || meta->color_saturation_mapping_flag == 0;
}

// A second gain with any bit above the lowest two set switches the mapping off.
bool SecondGainSwitchesOff(const CuvaMetadata& meta) {
    return meta.color_saturation_num >= 2 && (meta.color_saturation_gain[1] & 0xFCu) != 0;
}

// The PQ level of every entry of the table, fixed at compile time.
struct SatLevels {
    float pq[hdmd::kSatSize];
};

constexpr SatLevels MakeSatLevels() {
    SatLevels l{};
    for (int j = 0; j < hdmd::kSatFineSize; ++j) {
        l.pq[j] = static_cast<float>(static_cast<double>(grid::SatFineLevel(j)) / 4096.0);
    }
    for (int j = 0; j < hdmd::kSatCoarseSize; ++j) {
        l.pq[hdmd::kSatFineSize + j] =
            static_cast<float>(static_cast<double>(grid::SatCoarseLevel(j)) / 4096.0);
    }
    return l;
}

constexpr SatLevels kSatLevels = MakeSatLevels();

// The gain of a PQ level from its tone-mapped value y and the exponent gain0 / 128.
TAVREL_INLINE_STEP float GainOf(float y, float pq, float exponent) {
    const float g = PowOrSame(Quot(y, pq), exponent);
    return static_cast<float>(tf::MinNum(tf::MaxNum(static_cast<double>(g), 0.8), 1.0));
}

float Exponent(uint32_t gain0) {
    return static_cast<float>(gain0) * 0.0078125f;
}

}  // namespace

float SaturationGain(float y, float pq, uint32_t gain0) {
    return GainOf(y, pq, Exponent(gain0));
}

void SaturationGains(const curve::TableCurve& curve, const float* level, const CuvaMetadata* meta,
                     float* out, int count) {
    if (MappingOff(meta) || SecondGainSwitchesOff(*meta)) {
        for (int i = 0; i < count; ++i) {
            out[i] = 1.0f;
        }
        return;
    }
    curve.Levels(level, out, count);
    // The loop unswitched on the usual exponent of 1 (a first gain of 128).
    const float exponent = Exponent(meta->color_saturation_gain[0]);
    if (exponent == 1.0f) {
        for (int i = 0; i < count; ++i) {
            out[i] = GainOf(out[i], level[i], 1.0f);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            out[i] = GainOf(out[i], level[i], exponent);
        }
    }
}

void BuildSaturationTable(const curve::TableCurve& curve, const CuvaMetadata& meta, uint16_t* sat) {
    float s[hdmd::kSatSize];
    SaturationGains(curve, kSatLevels.pq, &meta, s, hdmd::kSatSize);
    for (int j = 0; j < hdmd::kSatSize; ++j) {
        sat[j] = ToEntry(static_cast<double>(s[j]) * kGainScale + 0.5, kSatLimit);
    }
}

}  // namespace lut

float TavrelAlgo::ModifySaturation(float level, float maxDisplayPq, CuvaMetadata* meta) {
    (void)maxDisplayPq;  // the gain depends on the curve only
    const curve::ContentCurve curve(ContentTypeOf(contentType), toneCurve, maxDisplayLum);
    float s;
    lut::SaturationGains(curve.Get(), &level, meta, &s, 1);
    return s;
}

float TavrelAlgo::GetB(float ignored, float pq, CuvaMetadata* meta, cuva_curve* curve) {
    (void)ignored;
    float y;
    if (UsesStaticCurve(ContentTypeOf(contentType))) {
        y = CalcCurveHDR(pq);
    } else {
        y = CalcCurve(pq, curve != nullptr ? curve : &toneCurve);
    }
    return lut::SaturationGain(y, pq, meta != nullptr ? meta->color_saturation_gain[0] : 0u);
}

}  // namespace tavrel
