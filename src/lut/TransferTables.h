// The EOTF, OETF and degamma table builders.
//
// The transfer tables of a frame as pure builders: the EOTF and OETF tables with their segment
// headers, and the degamma table.
#ifndef TAVREL_SRC_LUT_TRANSFER_TABLES_H
#define TAVREL_SRC_LUT_TRANSFER_TABLES_H

#include <cstdint>

#include "numeric/ContentType.h"
#include "tavrel/hdmd.h"

namespace tavrel {
namespace lut {

// The ranges the frame build asks the EOTF table (10-bit signal to 16-bit code) and the OETF table
// (16-bit code to 12-bit signal) for.
constexpr int kEotfInputMax = 1023;
constexpr int kEotfOutputMax = 65535;
constexpr int kOetfInputMax = 65535;
constexpr int kOetfOutputMax = 4095;

// Segment headers of the EOTF and OETF tables: SDR (type 4) has its own, every other type shares
// the HDR ones.
const hdmd::SegmentHeader& EotfHeader(ContentType type);
const hdmd::SegmentHeader& OetfHeader(ContentType type);

// The 257 EOTF entries (input signal / inMax to a code of linear light^(1/1.8) times outMax, at
// most 65535): PQ for types 0 and 2, HLG for 1 and 3, the signal itself otherwise.
void BuildEotf(ContentType type, int inMax, int outMax, uint16_t* lut);

// The 257 OETF entries (code / inMax, raised to 1.8, to a PQ signal times outMax, at most 4095);
// SDR passes the code through.
void BuildOetf(ContentType type, int inMax, int outMax, uint16_t* lut);

// The 257 degamma entries (0..4095): PQ code i/256 as linear light relative to the screen peak
// (peakNits), raised to 1/2.2, from its linear light pqLinear[i]; SDR (sdr true) takes i/256.
void BuildDegamma(bool sdr, double peakNits, const float* pqLinear, uint16_t* lut);

}  // namespace lut
}  // namespace tavrel

#endif  // TAVREL_SRC_LUT_TRANSFER_TABLES_H
