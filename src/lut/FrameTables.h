// Table-wide forms of the per-sample functions the frame tables are built from. Each gives, for
// every input, the value of the scalar member function it names, bit for bit; it evaluates all
// inputs stage by stage so that independent library calls overlap, and fits the knee once.
#ifndef TAVREL_SRC_LUT_FRAME_TABLES_H
#define TAVREL_SRC_LUT_FRAME_TABLES_H

#include "tavrel/TavrelAlgo.h"

namespace tavrel {

// out[i] = engine.CalcCurveHDR(pq[i]) for i < count.
void CalcCurveHdrAll(TavrelAlgo& engine, const float* pq, float* out, int count);

// out[i] = engine.ModifySaturation(level[i], ·, meta) for i < count.
void ModifySaturationAll(TavrelAlgo& engine, const float* level, const CuvaMetadata* meta,
                         float* out, int count);

}  // namespace tavrel

#endif  // TAVREL_SRC_LUT_FRAME_TABLES_H
