// Saturation gain: where the tone curve compresses a PQ level, colour saturation is lowered by
// (tone-mapped / input PQ level)^(gain0 / 128), kept within 0.8..1.
#include <cmath>

#include "curve/CurveMath.h"
#include "engine/ContentType.h"
#include "lut/FrameTables.h"
#include "lut/TransferSteps.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

// The gain of one level from its tone-mapped value; gain0 is the metadata's first saturation gain.
float SaturationGain(float y, float pq, uint32_t gain0) {
    const float g = std::pow(curve::Quot(y, pq), static_cast<float>(gain0) * 0.0078125f);
    return static_cast<float>(tf::MinNum(tf::MaxNum(static_cast<double>(g), 0.8), 1.0));
}

bool MappingOff(const CuvaMetadata* meta) {
    return meta == nullptr || meta->color_saturation_mapping_flag == 0;
}

// A second gain with any bit above the lowest two set switches the mapping off.
bool SecondGainSwitchesOff(const CuvaMetadata& meta) {
    return meta.color_saturation_num >= 2 && (meta.color_saturation_gain[1] & 0xFCu) != 0;
}

}  // namespace

void ModifySaturationAll(TavrelAlgo& engine, const float* level, const CuvaMetadata* meta,
                         float* out, int count) {
    if (MappingOff(meta) || SecondGainSwitchesOff(*meta)) {
        for (int i = 0; i < count; ++i) {
            out[i] = 1.0f;
        }
        return;
    }
    if (IsStatic(engine.contentType)) {
        CalcCurveHdrAll(engine, level, out, count);
    } else {
        curve::EvalCurveAll(engine.toneCurve, level, out, count);
    }
    for (int i = 0; i < count; ++i) {
        out[i] = SaturationGain(out[i], level[i], meta->color_saturation_gain[0]);
    }
}

float TavrelAlgo::ModifySaturation(float level, float maxDisplayPq, CuvaMetadata* meta) {
    (void)maxDisplayPq;  // the gain depends on the curve only
    float s;
    ModifySaturationAll(*this, &level, meta, &s, 1);
    return s;
}

float TavrelAlgo::GetB(float ignored, float pq, CuvaMetadata* meta, cuva_curve* curve) {
    (void)ignored;
    float y;
    if (IsStatic(contentType)) {
        y = CalcCurveHDR(pq);
    } else {
        y = CalcCurve(pq, curve != nullptr ? curve : &toneCurve);
    }
    return SaturationGain(y, pq, meta != nullptr ? meta->color_saturation_gain[0] : 0u);
}

}  // namespace tavrel
