// The saturation gain table builder.
//
// The saturation gain table as a pure builder: the gain of every sample level from a tone curve
// and the metadata's saturation fields.
#ifndef TAVREL_SRC_LUT_SATURATION_TABLE_H
#define TAVREL_SRC_LUT_SATURATION_TABLE_H

#include <cstdint>

#include "curve/TableCurve.h"
#include "tavrel/CuvaMetadata.h"

namespace tavrel {
namespace lut {

// The gain (0.8..1, or exactly 1 with the mapping off) of one PQ level whose tone-mapped value is
// y; gain0 is the metadata's first saturation gain.
float SaturationGain(float y, float pq, uint32_t gain0);

// out[i] = the gain of PQ level level[i] for i < count (ModifySaturation); a null `meta` is a
// record with the mapping off.
void SaturationGains(const curve::TableCurve& curve, const float* level, const CuvaMetadata* meta,
                     float* out, int count);

// The 272 entries of the saturation table (gain 1.0 = 1024, at most 4095) at the sample levels of
// grid::SatFineLevel and grid::SatCoarseLevel.
void BuildSaturationTable(const curve::TableCurve& curve, const CuvaMetadata& meta, uint16_t* sat);

}  // namespace lut
}  // namespace tavrel

#endif  // TAVREL_SRC_LUT_SATURATION_TABLE_H
