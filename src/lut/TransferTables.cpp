// The EOTF, OETF and degamma table builders and the engine's transfer functions.
//
// The EOTF table (input signal to a 16-bit code of linear light^(1/1.8)), the OETF table (that
// code back to a 12-bit PQ signal) and the degamma table, each 257 entries; the engine's transfer
// functions.
#include "lut/TransferTables.h"

#include <cmath>

#include "lut/SegmentHeader.h"
#include "numeric/Arithmetic.h"
#include "numeric/FixedPoint.h"
#include "numeric/SampleGrids.h"
#include "numeric/TransferFunctions.h"
#include "numeric/TransferSteps.h"
#include "tavrel/TavrelAlgo.h"

namespace tavrel {
namespace {

constexpr hdmd::SegmentHeader kEotfHdr = {
    {4, 4, 3, 3, 2, 2, 1, 0},
    {224, 432, 472, 696, 776, 808, 902, 1023},
    {14, 27, 32, 60, 80, 88, 135, 256},
};
constexpr hdmd::SegmentHeader kEotfSdr = {
    {2, 2, 2, 2, 2, 2, 2, 2},
    {128, 256, 384, 512, 640, 768, 896, 1023},
    {32, 64, 96, 128, 160, 192, 224, 256},
};
constexpr hdmd::SegmentHeader kOetfHdr = {
    {0, 3, 4, 5, 6, 7, 8, 9},
    {3, 371, 515, 899, 1539, 6659, 17411, 65535},
    {3, 49, 58, 70, 80, 120, 162, 256},
};
constexpr hdmd::SegmentHeader kOetfSdr = {
    {8, 8, 8, 8, 8, 8, 8, 8},
    {8192, 16384, 24576, 32768, 40960, 49152, 57344, 65535},
    {32, 64, 96, 128, 160, 192, 224, 256},
};

}  // namespace

// Input code sampled by table entry k: segment 0 starts at code 0, segment s >= 1 continues from
// the end of segment s - 1; the result is capped at maxCode.
int SegmentInputCode(const hdmd::SegmentHeader& h, int k, int maxCode) {
    int x;
    if (k <= h.segIdxEnd[0]) {
        x = k << h.segShift[0];
    } else {
        int s = 1;
        while (s < 7 && k > h.segIdxEnd[s]) {
            ++s;
        }
        x = h.segInEnd[s - 1] + ((k - h.segIdxEnd[s - 1]) << h.segShift[s]);
    }
    return x < maxCode ? x : maxCode;
}

namespace lut {

const hdmd::SegmentHeader& EotfHeader(ContentType type) {
    return IsSdr(type) ? kEotfSdr : kEotfHdr;
}

const hdmd::SegmentHeader& OetfHeader(ContentType type) {
    return IsSdr(type) ? kOetfSdr : kOetfHdr;
}

// Both transfer tables are built stage by stage over their 257 entries (see TransferSteps.h).
void BuildEotf(ContentType type, int inMax, int outMax, uint16_t* lut) {
    const hdmd::SegmentHeader& hdr = EotfHeader(type);
    double y[hdmd::kTfLutSize];
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        y[k] =
            Quot(static_cast<double>(SegmentInputCode(hdr, k, 1023)), static_cast<double>(inMax));
    }
    if (IsPq(type)) {
        tf::PqForwardAll(y, hdmd::kTfLutSize);
        for (double& v : y) {
            v = std::pow(v, tf::kInvGamma);
        }
    } else if (IsHlg(type)) {
        for (double& v : y) {
            v = tf::HlgForward(v);
        }
        for (double& v : y) {
            v = std::pow(v, tf::kInvGamma);
        }
    }
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        lut[k] = ToEntry(y[k] * outMax + 0.5, 65535);
    }
}

void BuildOetf(ContentType type, int inMax, int outMax, uint16_t* lut) {
    const hdmd::SegmentHeader& hdr = OetfHeader(type);
    double y[hdmd::kTfLutSize];
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        y[k] =
            Quot(static_cast<double>(SegmentInputCode(hdr, k, 65535)), static_cast<double>(inMax));
    }
    if (!IsSdr(type)) {
        for (double& v : y) {
            v = tf::ClampUnit(std::pow(v, 1.8));
        }
        tf::PqInverseAll(y, hdmd::kTfLutSize);
    }
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        lut[k] = ToEntry(y[k] * outMax + 0.5, 4095);
    }
}

void BuildDegamma(bool sdr, double peakNits, const float* pqLinear, uint16_t* lut) {
    // Stage by stage: the quotients, then the powers (independent calls), then the entries.
    double y[hdmd::kDegammaSize];
    for (int i = 0; i < hdmd::kDegammaSize; ++i) {
        y[i] = sdr ? grid::PqCode(i) : Quot(static_cast<double>(pqLinear[i]) * 10000.0, peakNits);
    }
    if (!sdr) {
        for (double& v : y) {
            v = std::pow(v, 0.45454545454545453);
        }
    }
    for (int i = 0; i < hdmd::kDegammaSize; ++i) {
        lut[i] = ToEntry(y[i] * 4095.0 + 0.5, 4095);
    }
}

}  // namespace lut

double TavrelAlgo::TfPqForward(double E) {
    return tf::PqForward(E);
}

double TavrelAlgo::TfPqInverse(double Y) {
    return tf::PqInverse(Y);
}

double TavrelAlgo::TfHlgForward(double E) {
    return tf::HlgForward(E);
}

double TavrelAlgo::TfHlgInverse(double L) {
    return tf::HlgInverse(L);
}

}  // namespace tavrel
