// The sample positions of the tables: one definition of each grid, named for what it samples.
#ifndef TAVREL_SRC_NUMERIC_SAMPLE_GRIDS_H
#define TAVREL_SRC_NUMERIC_SAMPLE_GRIDS_H

#include <algorithm>
#include <cstdint>

namespace tavrel {
namespace grid {

// Luma gain tables: entry i samples a 16-bit luma code (linear light^(1/1.8) times 2^16). The fine
// table (64 entries) covers codes 1..2017 in steps of 32, the coarse table (256 entries) codes
// 2017..67297 in steps of 256; both sample code 2017, the split the register block announces.
constexpr uint32_t kLumaSplitCode = 2017;
constexpr int kLumaFineFirstCode = 1;
constexpr int kLumaFineStride = 32;
constexpr int kLumaCoarseFirstCode = static_cast<int>(kLumaSplitCode);
constexpr int kLumaCoarseStride = 256;
constexpr int LumaFineCode(int i) {
    return kLumaFineFirstCode + kLumaFineStride * i;
}
constexpr int LumaCoarseCode(int i) {
    return kLumaCoarseFirstCode + kLumaCoarseStride * i;
}
// A luma code times this is the sample x = code / 2^16.
constexpr double kLumaCodeStep = 1.0 / 65536.0;

// Saturation tables: sample levels in units of 1/4096. The fine part (16 entries) samples
// 6, 10, ..., 66; the coarse part (256 entries) 66, 82, ..., 4082, then 4095 four times.
constexpr int SatFineLevel(int j) {
    return 6 + 4 * j;
}
constexpr int SatCoarseLevel(int j) {
    return std::min(16 * j, 4029) + 66;
}
constexpr double kSatLevelStep = 1.0 / 4096.0;

// Chroma ratio tables of the refresh: entry i samples level 1 + 4i in units of 1/1024.
constexpr int ChromaRatioLevel(int i) {
    return 1 + 4 * i;
}
constexpr double kChromaRatioStep = 1.0 / 1024.0;

// PQ codes i/256, i = 0..256: the linear-light table behind the degamma table, the linear SDR
// degamma table and the curve sampled by CalcGTM.
constexpr double kPqCodeStep = 0.00390625;
inline double PqCode(int i) {
    return i * kPqCodeStep;
}

// The static-content curve works in steps of 1/32 of the PQ range: its 33 nodes k/32 and, from
// step 25 on, its staircase.
constexpr int kCurveStepsPerUnit = 32;
constexpr int kCurveNodes = kCurveStepsPerUnit + 1;
constexpr float kCurveStep = 0.03125f;
constexpr int kStaircaseFirstStep = 25;

}  // namespace grid
}  // namespace tavrel

#endif  // TAVREL_SRC_NUMERIC_SAMPLE_GRIDS_H
