// The luma gain and SDR gain table builders.
//
// Luma gain tables. The display looks the gain up by a 16-bit code that carries linear light
// raised to 1/1.8 (the EOTF table's output); an entry is (tone-mapped / input linear light)^(1/1.8)
// in units of 1/1024. The fine table covers codes 1..2017 in steps of 32, the coarse table codes
// 2017..67297 in steps of 256; both sample code 2017.
//
// A table is built stage by stage over all its entries: every x^1.8, then every PQ conversion,
// the curve, the conversion back and the gain, so that the library calls of different entries
// overlap. The inputs depend only on whether the content is HLG (and the sample step), which lets
// the engine build them once.
#include "lut/LumaTables.h"

#include <cmath>

#include "numeric/Arithmetic.h"
#include "numeric/FixedPoint.h"
#include "numeric/SampleGrids.h"
#include "numeric/TransferSteps.h"

namespace tavrel {
namespace lut {
namespace {

constexpr int kHdrGainLimit = 4095;
constexpr int kSdrGainLimit = 4096;
constexpr int kMaxEntries = hdmd::kLumaCoarseSize;

}  // namespace

bool LumaGridOf(int size, LumaGrid& g) {
    if (size == hdmd::kLumaFineSize) {
        g = {size, grid::kLumaFineFirstCode, grid::kLumaFineStride};
        return true;
    }
    if (size == hdmd::kLumaCoarseSize) {
        g = {size, grid::kLumaCoarseFirstCode, grid::kLumaCoarseStride};
        return true;
    }
    return false;
}

void LumaLinear(double step, const LumaGrid& g, double* lin) {
    for (int i = 0; i < g.size; ++i) {
        lin[i] = std::pow(static_cast<double>(g.first + g.stride * i) * step, 1.8);
    }
}

// HLG is shown as on a 1000-nit display with system gamma 1.2, on the PQ scale.
void LumaPq(bool hlg, const double* lin, int size, double* pq) {
    for (int i = 0; i < size; ++i) {
        pq[i] = hlg ? std::pow(lin[i], 1.2) * 0.1 : lin[i];
    }
    tf::PqInverseAll(pq, size);
}

namespace {

// v[i] = TfPqForward(v[i]) for i < n; a run of equal values at the end (the top entries of the
// coarse table, whose PQ codes are all clamped to 1) takes the result of its first.
TAVREL_INLINE_STEP void PqForwardTable(double* v, int n) {
    const int m = EvaluatedCount(v, n);
    tf::PqForwardAll(v, m);
    for (int i = m; i < n; ++i) {
        v[i] = v[m - 1];
    }
}

}  // namespace

TAVREL_FMA_VERSIONS
void LumaGains(const curve::TableCurve& curve, const double* lin, const double* pq, double scale,
               int size, uint16_t* table) {
    double y[kMaxEntries];
    curve.LumaSamples(pq, y, size);
    // The gain is relative to the signal's own linear light, before the HLG adjustment.
    PqForwardTable(y, size);
    for (int i = 0; i < size; ++i) {
        y[i] = Quot(y[i], lin[i]);
    }
    for (int i = 0; i < size; ++i) {
        y[i] = std::pow(y[i], tf::kInvGamma);
    }
    for (int i = 0; i < size; ++i) {
        table[i] = ToEntry(std::fma(y[i], scale, 0.5), kHdrGainLimit);
    }
}

void SdrFineGains(int size, uint16_t* table) {
    for (int i = 0; i < size; ++i) {
        table[i] = 1024;
    }
}

// Byte m is the output level for input level 2m + 1, even input levels take the mean of their
// two odd neighbours, and the gain is output over input.
TAVREL_FMA_VERSIONS
void SdrCoarseGains(const uint8_t* sdr, double scale, int size, uint16_t* table) {
    table[0] = 0;
    for (int n = 1; n < size; ++n) {
        double v;
        if (n % 2 != 0) {
            v = static_cast<double>(sdr[(n - 1) / 2]) / n;
        } else {
            v = (static_cast<double>(sdr[n / 2 - 1]) + static_cast<double>(sdr[n / 2])) / (2.0 * n);
        }
        table[n] = ToEntry(std::fma(v, scale, 0.5), kSdrGainLimit);
    }
}

}  // namespace lut
}  // namespace tavrel
