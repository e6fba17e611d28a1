// The register block and engine state as JSON, and the inputs each table entry samples.
#ifndef TAVREL_TOOLS_FRAMES_REGISTER_H
#define TAVREL_TOOLS_FRAMES_REGISTER_H

#include "base/common.h"
#include "tavrel/TavrelAlgo.h"
#include "tavrel/hdmd.h"

namespace tool {

// Every table and word of the register block under its name.
Json RegisterToJson(const hdmd::HdrRegister& reg);
// Tone curve and PQ limits of an engine.
Json CurveToJson(tavrel::TavrelAlgo& engine);
// Input code sampled by entry k of a 257-entry table with this segment header, capped at maxCode.
int SegmentInput(const hdmd::SegmentHeader& h, int k, int maxCode);
// 16-bit luma codes sampled by entry i of lumaLutFine and of lumaLutCoarse.
inline int LumaFineCode(int i) {
    return 1 + 32 * i;
}
inline int LumaCoarseCode(int i) {
    return 2017 + 256 * i;
}
// PQ level (0..1) sampled by entry j of satLut: 16 fine entries 6, 10, ..., 66, then 256 coarse
// entries 66, 82, ..., 4082, 4095 (in units of 1/4096).
inline double SaturationLevel(int j) {
    if (j < hdmd::kSatFineSize) {
        return (6 + 4 * j) / 4096.0;
    }
    const int step = 16 * (j - hdmd::kSatFineSize);
    return ((step < 4029 ? step : 4029) + 66) / 4096.0;
}
// PQ level (0..1) sampled by entry i of the three chroma ratio tables.
inline double ChromaRatioLevel(int i) {
    return (1 + 4 * i) / 1024.0;
}

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_REGISTER_H
