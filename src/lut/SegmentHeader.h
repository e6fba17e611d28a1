// The input codes a segment header assigns to the entries of a transfer table.
#ifndef TAVREL_SRC_LUT_SEGMENT_HEADER_H
#define TAVREL_SRC_LUT_SEGMENT_HEADER_H

#include "tavrel/hdmd.h"

namespace tavrel {

// Input code sampled by entry k (0..256) of a table with segment header `h`, capped at maxCode.
int SegmentInputCode(const hdmd::SegmentHeader& h, int k, int maxCode);

}  // namespace tavrel

#endif  // TAVREL_SRC_LUT_SEGMENT_HEADER_H
