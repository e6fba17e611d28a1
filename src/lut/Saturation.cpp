// Saturation gain: where the tone curve compresses a PQ level, colour saturation is lowered by
// (tone-mapped / input PQ level)^(gain0 / 128), kept within 0.8..1.
#include <cmath>

#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

// The gain of one level from its tone-mapped value; gain0 is the metadata's first saturation gain.
float SaturationGain(float y, float pq, uint32_t gain0) {
    const float g = std::pow(y / pq, static_cast<float>(gain0) * 0.0078125f);
    return static_cast<float>(std::fmin(std::fmax(static_cast<double>(g), 0.8), 1.0));
}

}  // namespace

float TavrelAlgo::ModifySaturation(float level, float maxDisplayPq, CuvaMetadata* meta) {
    (void)maxDisplayPq;  // the gain depends on the curve only
    if (meta == nullptr || meta->color_saturation_mapping_flag == 0) {
        return 1.0f;
    }
    const float y =
        (contentType == 2 || contentType == 3) ? CalcCurveHDR(level) : CalcCurve(level, &toneCurve);
    const float s = SaturationGain(y, level, meta->color_saturation_gain[0]);
    // A second gain with any bit above the lowest two set switches the mapping off.
    if (meta->color_saturation_num >= 2 && (meta->color_saturation_gain[1] & 0xFCu) != 0) {
        return 1.0f;
    }
    return s;
}

float TavrelAlgo::GetB(float ignored, float pq, CuvaMetadata* meta, cuva_curve* curve) {
    (void)ignored;
    float y;
    if (contentType == 2 || contentType == 3) {
        y = CalcCurveHDR(pq);
    } else {
        y = CalcCurve(pq, curve != nullptr ? curve : &toneCurve);
    }
    return SaturationGain(y, pq, meta != nullptr ? meta->color_saturation_gain[0] : 0u);
}

}  // namespace tavrel
