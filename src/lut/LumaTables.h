// The luma gain and SDR gain table builders.
//
// The luma gain tables as pure builders: the inputs of every entry, the gains a tone curve gives
// them, and the SDR gain table.
#ifndef TAVREL_SRC_LUT_LUMA_TABLES_H
#define TAVREL_SRC_LUT_LUMA_TABLES_H

#include <cstdint>

#include "curve/TableCurve.h"

namespace tavrel {
namespace lut {

// Which of the two luma tables: its size, and the 16-bit codes its entries sample (code
// first + stride * i times the sample step).
struct LumaGrid {
    int size;
    int first;
    int stride;
};
// The grid of the table with `size` entries (the fine or the coarse size); false for any other.
bool LumaGridOf(int size, LumaGrid& grid);

// Linear light of every entry: lin = x^1.8, x = the entry's code times `step`.
void LumaLinear(double step, const LumaGrid& grid, double* lin);

// PQ code of every entry from its linear light: pq = TfPqInverse(lin), for HLG content
// TfPqInverse(lin^1.2 * 0.1). Together with the linear light they depend on the content only
// through `hlg`.
void LumaPq(bool hlg, const double* lin, int size, double* pq);

// The gain entries (0..4095, gain 1.0 = scale) of a table whose entries have the inputs lin, pq:
// (curve output in linear light / lin)^(1/1.8).
void LumaGains(const curve::TableCurve& curve, const double* lin, const double* pq, double scale,
               int size, uint16_t* table);

// The fine SDR gain table: every entry 1024.
void SdrFineGains(int size, uint16_t* table);

// The coarse SDR gain table (0..4096, gain 1.0 = scale) from the first 128 bytes of the SDR
// content table `sdr`.
void SdrCoarseGains(const uint8_t* sdr, double scale, int size, uint16_t* table);

}  // namespace lut
}  // namespace tavrel

#endif  // TAVREL_SRC_LUT_LUMA_TABLES_H
