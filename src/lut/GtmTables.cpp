// The tables of the global tone-mapping refresh.
//
// Tables of the global tone-mapping refresh: luma gains, saturation gains and three power-law
// chroma ratio tables, all derived from the refresh curve held in curveParams.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "numeric/Arithmetic.h"
#include "numeric/FixedPoint.h"
#include "numeric/SampleGrids.h"
#include "numeric/TransferSteps.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

constexpr int kEntryMax = 4095;
constexpr int kRatioMax = 16383;

// The refresh curve F(q) = a * base(q) + b, base(q) = (q*p / ((p - 1)*q + 1))^m, in three steps
// so that a table can take every entry through one step before the next: the ratio, its power,
// and the gain and offset with the output clamp.
TAVREL_INLINE_STEP double RefreshRatio(const TavrelAlgo& e, double q) {
    const double p = e.curveParams.p;
    const double num = q * p;
    const double den = std::fma(p - 1.0, q, 1.0);
    return Quot(num, den);
}
TAVREL_INLINE_STEP double RefreshPower(const TavrelAlgo& e, double ratio) {
    return std::pow(ratio, static_cast<double>(e.curveParams.m));
}
// The lower bound is applied first, so the upper one wins when the two cross.
TAVREL_INLINE_STEP double RefreshFinish(const TavrelAlgo& e, double base) {
    double y =
        std::fma(static_cast<double>(e.curveParams.a), base, static_cast<double>(e.curveParams.b));
    y = std::fmax(y, static_cast<double>(e.minDisplayPq));
    return std::fmin(y, static_cast<double>(e.maxDisplayPq));
}
double RefreshCurve(const TavrelAlgo& e, double q) {
    return RefreshFinish(e, RefreshPower(e, RefreshRatio(e, q)));
}

// Luma gains of n samples x[i], written to out[i]: the steps of CalcLumaRatio, each over all
// samples before the next, so that independent library calls overlap.
TAVREL_FMA_VERSIONS
void LumaRatioAll(TavrelAlgo& e, const double* x, int n, double scale, uint16_t* out) {
    double q[hdmd::kLumaCoarseSize];
    double lin[hdmd::kLumaCoarseSize];
    double y[hdmd::kLumaCoarseSize];
    for (int i = 0; i < n; ++i) {
        q[i] = std::pow(x[i], 1.8);
    }
    tf::PqInverseAll(q, n);
    for (int i = 0; i < n; ++i) {
        q[i] = std::fmin(std::fmax(q[i], static_cast<double>(e.minSourcePq)), e.gtmInMaxPq);
        lin[i] = q[i];
        y[i] = RefreshRatio(e, q[i]);
    }
    tf::PqForwardAll(lin, n);
    for (int i = 0; i < n; ++i) {
        y[i] = RefreshPower(e, y[i]);
    }
    for (int i = 0; i < n; ++i) {
        y[i] = RefreshFinish(e, y[i]);
    }
    tf::PqForwardAll(y, n);
    for (int i = 0; i < n; ++i) {
        const double gain = std::pow(Quot(y[i], lin[i]), tf::kInvGamma);
        out[i] = ToEntry(std::fma(gain, scale, 0.5), kEntryMax);
    }
}

// Chroma gains of n PQ samples x[i], written to out[i]: the steps of CalcChromaRatio, stage by
// stage.
TAVREL_FMA_VERSIONS
void ChromaRatioAll(TavrelAlgo& e, const double* x, int n, uint16_t* out) {
    double y[hdmd::kSatCoarseSize];
    for (int i = 0; i < n; ++i) {
        y[i] = RefreshPower(e, RefreshRatio(e, x[i]));
    }
    for (int i = 0; i < n; ++i) {
        y[i] = Quot(RefreshFinish(e, y[i]), x[i]);
    }
    for (int i = 0; i < n; ++i) {
        out[i] = ToEntry(std::fma(std::pow(y[i], e.chromaExp), 1024.0, 0.5), kEntryMax);
    }
}

// The first n entries of a chroma ratio table: sample level^power, gain 1.0 = 2048.
TAVREL_FMA_VERSIONS
void PowerRatioAll(double step, double power, int n, uint16_t* table) {
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<double>(grid::ChromaRatioLevel(i)) * step;
        table[i] = ToEntry(std::fma(std::pow(x, power), 2048.0, 0.5), kRatioMax);
    }
}

}  // namespace

void TavrelAlgo::CalcGtmLut(hdmd::HdrCalibParam& param) {
    if (param.lutMode > 1) {
        return;
    }
    CalcLumaLut(grid::kLumaCodeStep, 1024.0, hdmd::kLumaFineSize);
    CalcLumaLut(grid::kLumaCodeStep, 2048.0, hdmd::kLumaCoarseSize);
    CalcChromaLut(grid::kSatLevelStep, hdmd::kSatFineSize);
    CalcChromaLut(grid::kSatLevelStep, hdmd::kSatCoarseSize);
    CalcChromaRatioLut(grid::kChromaRatioStep, ratioExp * 0.25, hdmd::kChromaRatioSize, 0);
    CalcChromaRatioLut(grid::kChromaRatioStep, ratioExp, hdmd::kChromaRatioSize, 1);
    // Table 2 has table 0's samples and exponent, so it is table 0 entry for entry.
    std::memcpy(regBlock.chromaRatioLut2, regBlock.chromaRatioLut0,
                sizeof(regBlock.chromaRatioLut2));
}

int TavrelAlgo::CalcLumaRatio(double x, double scale) {
    const double q = TfPqInverse(std::pow(x, 1.8));
    const double qc = std::fmin(std::fmax(q, static_cast<double>(minSourcePq)), gtmInMaxPq);
    // The gain is taken against the clamped input, so every sample above the input ceiling
    // shares one gain.
    const double lin = TfPqForward(qc);
    const double gain = std::pow(Quot(TfPqForward(RefreshCurve(*this, qc)), lin), tf::kInvGamma);
    return ToEntry(std::fma(gain, scale, 0.5), kEntryMax);
}

void TavrelAlgo::CalcLumaLut(double step, double scale, int size) {
    double x[hdmd::kLumaCoarseSize];
    if (size == hdmd::kLumaFineSize) {
        for (int i = 0; i < hdmd::kLumaFineSize; ++i) {
            x[i] = static_cast<double>(grid::LumaFineCode(i)) * step;
        }
        LumaRatioAll(*this, x, size, scale, regBlock.lumaLutFine);
    } else if (size == hdmd::kLumaCoarseSize) {
        for (int i = 0; i < hdmd::kLumaCoarseSize; ++i) {
            x[i] = static_cast<double>(grid::LumaCoarseCode(i)) * step;
        }
        LumaRatioAll(*this, x, size, scale, regBlock.lumaLutCoarse);
    }
}

int TavrelAlgo::CalcChromaRatio(double x) {
    // Directly on the PQ sample: no input clamp and no linear light.
    const double g = std::pow(Quot(RefreshCurve(*this, x), x), chromaExp);
    return ToEntry(std::fma(g, 1024.0, 0.5), kEntryMax);
}

void TavrelAlgo::CalcChromaLut(double step, int size) {
    double x[hdmd::kSatCoarseSize];
    if (size == hdmd::kSatFineSize) {
        for (int i = 0; i < hdmd::kSatFineSize; ++i) {
            x[i] = static_cast<double>(grid::SatFineLevel(i)) * step;
        }
        ChromaRatioAll(*this, x, size, regBlock.satLut);
    } else if (size == hdmd::kSatCoarseSize) {
        // The last four coarse entries all sample the top code 4095.
        for (int i = 0; i < hdmd::kSatCoarseSize; ++i) {
            x[i] = static_cast<double>(grid::SatCoarseLevel(i)) * step;
        }
        ChromaRatioAll(*this, x, size, regBlock.satLut + hdmd::kSatFineSize);
    }
}

void TavrelAlgo::CalcChromaRatioLut(double step, double power, int count, int type) {
    uint16_t* table = nullptr;
    switch (type) {
        case 0:
            table = regBlock.chromaRatioLut0;
            break;
        case 1:
            table = regBlock.chromaRatioLut1;
            break;
        case 2:
            table = regBlock.chromaRatioLut2;
            break;
        default:
            return;
    }
    PowerRatioAll(step, power, std::min(count, hdmd::kChromaRatioSize), table);
}

}  // namespace tavrel
