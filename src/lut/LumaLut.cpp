// Luma gain tables. The display looks the gain up by a 16-bit code that carries linear light
// raised to 1/1.8 (the EOTF table's output); an entry is (tone-mapped / input linear light)^(1/1.8)
// in units of 1/1024. The fine table covers codes 1..2017 in steps of 32, the coarse table codes
// 2017..67297 in steps of 256; both sample code 2017.
//
// A table is built stage by stage over all its entries: every x^1.8, then every PQ conversion,
// the curve, the conversion back and the gain, so that the library calls of different entries
// overlap. The first stages depend only on the content type (and the sample step) and are kept
// between frames, as is the whole table for unchanged inputs (see TavrelAlgo::tableReuse).
#include <cmath>
#include <cstring>

#include "curve/CurveMath.h"
#include "engine/ContentType.h"
#include "lut/FixedPoint.h"
#include "lut/FrameTables.h"
#include "lut/KneeFit.h"
#include "lut/TransferSteps.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

constexpr int kFineFirstCode = 1;
constexpr int kFineStride = 32;
constexpr int kCoarseFirstCode = 2017;
constexpr int kCoarseStride = 256;
constexpr int kHdrGainLimit = 4095;
constexpr int kSdrGainLimit = 4096;
constexpr int kMaxEntries = hdmd::kLumaCoarseSize;
constexpr int kNodes = 33;  // the static-metadata curve's nodes k/32, k = 0..32

// The static-metadata curve between its nodes lo and hi at x.
float BetweenNodes(float x, float lo, float hi, float ylo, float yhi) {
    return curve::Quot((x - lo) * (yhi - ylo), hi - lo) + ylo;
}

// Linear light and PQ code of every entry: lin = x^1.8, pq = TfPqInverse(lin), for HLG
// content TfPqInverse(lin^1.2 * 0.1): HLG is shown as on a 1000-nit display with system gamma
// 1.2, on the PQ scale.
void LumaInputs(bool hlg, double step, int first, int stride, int size, double* lin, double* pq) {
    for (int i = 0; i < size; ++i) {
        lin[i] = std::pow(static_cast<double>(first + stride * i) * step, 1.8);
    }
    for (int i = 0; i < size; ++i) {
        pq[i] = hlg ? std::pow(lin[i], 1.2) * 0.1 : lin[i];
    }
    tf::PqInverseAll(pq, size);
}

// y[i] = the static-metadata curve at pq[i] in its 32-piece linear form (CalcCurveHDR followed by
// CalcLumaLutHDR10): between nodes from the node values, from the last node on the curve itself.
void StaticCurveAll(TavrelAlgo& engine, const double* pq, double* y, int size) {
    float node[kNodes];
    float nodeY[kNodes];
    for (int k = 0; k < kNodes; ++k) {
        node[k] = static_cast<float>(k) * 0.03125f;
    }
    CalcCurveHdrAll(engine, node, nodeY, kNodes);
    float direct[kMaxEntries];
    int directAt[kMaxEntries];
    int directCount = 0;
    for (int i = 0; i < size; ++i) {
        const int k = SaturateToInt(pq[i] * 32.0);
        if (k > 31) {
            directAt[directCount] = i;
            direct[directCount++] = static_cast<float>(pq[i]);
        } else if (k >= 0) {
            y[i] = static_cast<double>(BetweenNodes(static_cast<float>(pq[i]), node[k], node[k + 1],
                                                    nodeY[k], nodeY[k + 1]));
        } else {
            // Below the first node (not reached by PQ codes, which are positive).
            double p = pq[i];
            y[i] = static_cast<double>(engine.CalcCurveHDR(static_cast<float>(p)));
            engine.CalcLumaLutHDR10(&p, &y[i]);
        }
    }
    if (directCount > 0) {
        float directY[kMaxEntries];
        CalcCurveHdrAll(engine, direct, directY, directCount);
        for (int j = 0; j < directCount; ++j) {
            y[directAt[j]] = static_cast<double>(directY[j]);
        }
    }
}

// The key of a luma table: the content type, the step and scale, and the screen peak (static
// metadata) or the curve (every other type). Built byte by byte, padding included, so that equal
// inputs give equal keys.
void LumaKey(const TavrelAlgo& e, double step, double scale, TavrelAlgo::TableKey& key) {
    std::memset(&key, 0, sizeof(key));
    key.contentType = e.contentType;
    key.step = step;
    key.scale = scale;
    if (IsStatic(e.contentType)) {
        key.peak = e.maxDisplayLum;
    } else {
        std::memcpy(&key.curve, &e.toneCurve, sizeof(key.curve));
    }
}

}  // namespace

void CalcCurveHdrAll(TavrelAlgo& engine, const float* pq, float* out, int count) {
    // The two constants of the curve, made when first needed: the display peak's PQ code (the
    // staircase) and the knee fit.
    bool havePeakPq = false;
    double peakPq = 0.0;
    bool haveFit = false;
    KneeFit fit;
    double v[kMaxEntries];
    int at[kMaxEntries];
    for (int from = 0; from < count; from += kMaxEntries) {
        const int n = count - from < kMaxEntries ? count - from : kMaxEntries;
        int m = 0;
        for (int i = from; i < from + n; ++i) {
            const int step = SaturateToInt(pq[i] * 32.0f);
            if (step > 24) {
                if (!havePeakPq) {
                    peakPq = engine.TfPqInverse(engine.maxDisplayLum * 0.0001);
                    havePeakPq = true;
                }
                const double steps = static_cast<double>(static_cast<float>(step - 25));
                out[i] = static_cast<float>(std::fma(steps, 0.0013, peakPq));
            } else {
                at[m] = i;
                v[m++] = static_cast<double>(pq[i]);
            }
        }
        if (m == 0) {
            continue;
        }
        if (!haveFit) {
            FitKnee(engine, static_cast<float>(engine.maxDisplayLum), fit);
            haveFit = true;
        }
        tf::PqForwardAll(v, m);
        for (int j = 0; j < m; ++j) {
            const float lum = static_cast<float>(v[j] * 10000.0);
            v[j] = static_cast<double>(EvalKnee(engine, fit, lum)) * 0.0001;
        }
        tf::PqInverseAll(v, m);
        for (int j = 0; j < m; ++j) {
            out[at[j]] = static_cast<float>(v[j]);
        }
    }
}

// Static-metadata curve in the PQ domain: the knee below 25/32 of the input range, above it a
// staircase that starts at the display peak's PQ code and rises 0.0013 per 1/32.
float TavrelAlgo::CalcCurveHDR(float pq) {
    float out;
    CalcCurveHdrAll(*this, &pq, &out, 1);
    return out;
}

// The static-metadata curve as 32 linear pieces between its values at multiples of 1/32; *out is
// left alone from the last node on.
void TavrelAlgo::CalcLumaLutHDR10(double* pq, double* out) {
    if (pq == nullptr || out == nullptr) {
        return;
    }
    const int k = SaturateToInt(*pq * 32.0);
    if (k > 31) {
        return;
    }
    const float lo = static_cast<float>(k) * 0.03125f;
    const float hi = static_cast<float>(k + 1) * 0.03125f;
    const float ylo = CalcCurveHDR(lo);
    const float yhi = CalcCurveHDR(hi);
    *out = static_cast<double>(BetweenNodes(static_cast<float>(*pq), lo, hi, ylo, yhi));
}

void TavrelAlgo::CalcLumaLutCuva(double step, double scale, int size) {
    uint16_t* table;
    int first;
    int stride;
    LumaInputCache* inputs;
    LumaTableCache* kept;
    if (size == hdmd::kLumaFineSize) {
        table = regBlock.lumaLutFine;
        first = kFineFirstCode;
        stride = kFineStride;
        inputs = &lumaFineInput;
        kept = &lumaFineTable;
    } else if (size == hdmd::kLumaCoarseSize) {
        table = regBlock.lumaLutCoarse;
        first = kCoarseFirstCode;
        stride = kCoarseStride;
        inputs = &lumaCoarseInput;
        kept = &lumaCoarseTable;
    } else {
        return;
    }
    TableKey key;
    LumaKey(*this, step, scale, key);
    if (tableReuse && kept->valid && std::memcmp(&kept->key, &key, sizeof(key)) == 0) {
        std::memcpy(table, kept->lut, sizeof(uint16_t) * size);
        return;
    }

    const bool hlg = IsHlg(contentType);
    double linLocal[kMaxEntries];
    double pqLocal[kMaxEntries];
    const double* lin = linLocal;
    const double* pq = pqLocal;
    if (tableReuse) {
        if (!(inputs->valid && inputs->hlg == hlg &&
              std::memcmp(&inputs->step, &step, sizeof(step)) == 0)) {
            LumaInputs(hlg, step, first, stride, size, inputs->lin, inputs->pq);
            inputs->valid = true;
            inputs->hlg = hlg;
            inputs->step = step;
        }
        lin = inputs->lin;
        pq = inputs->pq;
    } else {
        LumaInputs(hlg, step, first, stride, size, linLocal, pqLocal);
    }

    double y[kMaxEntries];
    if (IsStatic(contentType)) {
        StaticCurveAll(*this, pq, y, size);
    } else {
        float in[kMaxEntries];
        float out[kMaxEntries];
        for (int i = 0; i < size; ++i) {
            in[i] = static_cast<float>(pq[i]);
        }
        curve::EvalCurveAll(toneCurve, in, out, size);
        for (int i = 0; i < size; ++i) {
            y[i] = static_cast<double>(out[i]);
        }
    }
    // The gain is relative to the signal's own linear light, before the HLG adjustment.
    tf::PqForwardAll(y, size);
    for (int i = 0; i < size; ++i) {
        y[i] = curve::Quot(y[i], lin[i]);
    }
    for (int i = 0; i < size; ++i) {
        y[i] = std::pow(y[i], tf::kInvGamma);
    }
    for (int i = 0; i < size; ++i) {
        table[i] = ToEntry(std::fma(y[i], scale, 0.5), kHdrGainLimit);
    }
    if (tableReuse) {
        kept->valid = true;
        std::memcpy(&kept->key, &key, sizeof(key));
        std::memcpy(kept->lut, table, sizeof(uint16_t) * size);
    }
}

// SDR gains from the content table: byte m is the output level for input level 2m + 1, even
// input levels take the mean of their two odd neighbours, and the gain is output over input.
void TavrelAlgo::CalcLumaLutSDR(double scale, int size) {
    if (size == hdmd::kLumaFineSize) {
        for (int i = 0; i < size; ++i) {
            regBlock.lumaLutFine[i] = 1024;
        }
        return;
    }
    if (size != hdmd::kLumaCoarseSize) {
        return;
    }
    uint16_t* table = regBlock.lumaLutCoarse;
    SdrGainCache& kept = sdrGain;
    if (tableReuse && kept.valid && std::memcmp(&kept.scale, &scale, sizeof(scale)) == 0 &&
        std::memcmp(kept.sdr, sdrTable, sizeof(kept.sdr)) == 0) {
        std::memcpy(table, kept.lut, sizeof(kept.lut));
        return;
    }
    table[0] = 0;
    for (int n = 1; n < size; ++n) {
        double v;
        if (n % 2 != 0) {
            v = static_cast<double>(sdrTable[(n - 1) / 2]) / n;
        } else {
            v = (static_cast<double>(sdrTable[n / 2 - 1]) + static_cast<double>(sdrTable[n / 2])) /
                (2.0 * n);
        }
        table[n] = ToEntry(std::fma(v, scale, 0.5), kSdrGainLimit);
    }
    if (tableReuse) {
        kept.valid = true;
        kept.scale = scale;
        std::memcpy(kept.sdr, sdrTable, sizeof(kept.sdr));
        std::memcpy(kept.lut, table, sizeof(kept.lut));
    }
}

}  // namespace tavrel
