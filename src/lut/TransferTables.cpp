// The EOTF table (input signal to a 16-bit code of linear light^(1/1.8)) and the OETF table (that
// code back to a 12-bit PQ signal), each 257 entries sampled along a segment header.
#include <cmath>
#include <cstring>

#include "curve/CurveMath.h"
#include "lut/FixedPoint.h"
#include "lut/SegmentHeader.h"
#include "lut/TransferSteps.h"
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

constexpr int kSdrContent = 4;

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

namespace {

// Whether `cache` holds the table for this key; with reuse off it never does.
bool Holds(bool reuse, const TavrelAlgo::TransferCache& cache, uint32_t contentType, int inMax,
           int outMax, double peak) {
    return reuse && cache.valid && cache.contentType == contentType && cache.inMax == inMax &&
           cache.outMax == outMax && std::memcmp(&cache.peak, &peak, sizeof(peak)) == 0;
}

void Keep(bool reuse, TavrelAlgo::TransferCache& cache, uint32_t contentType, int inMax, int outMax,
          double peak, const uint16_t* lut) {
    if (!reuse) {
        return;
    }
    cache.valid = true;
    cache.contentType = contentType;
    cache.inMax = inMax;
    cache.outMax = outMax;
    cache.peak = peak;
    std::memcpy(cache.lut, lut, sizeof(cache.lut));
}

}  // namespace

// Both transfer tables are built stage by stage over their 257 entries (see TransferSteps.h).
int TavrelAlgo::CalcEotf(int inMax, int outMax) {
    const hdmd::SegmentHeader& hdr = contentType == kSdrContent ? kEotfSdr : kEotfHdr;
    regBlock.eotfHeader = hdr;
    uint16_t* lut = regBlock.eotfLut;
    if (Holds(tableReuse, eotfCache, contentType, inMax, outMax, 0.0)) {
        std::memcpy(lut, eotfCache.lut, sizeof(eotfCache.lut));
        return 0;
    }
    double y[hdmd::kTfLutSize];
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        y[k] = curve::Quot(static_cast<double>(SegmentInputCode(hdr, k, 1023)),
                           static_cast<double>(inMax));
    }
    switch (contentType) {
        case 0:
        case 2:
            tf::PqForwardAll(y, hdmd::kTfLutSize);
            for (double& v : y) {
                v = std::pow(v, tf::kInvGamma);
            }
            break;
        case 1:
        case 3:
            for (double& v : y) {
                v = TfHlgForward(v);
            }
            for (double& v : y) {
                v = std::pow(v, tf::kInvGamma);
            }
            break;
        default:
            break;
    }
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        lut[k] = ToEntry(y[k] * outMax + 0.5, 65535);
    }
    Keep(tableReuse, eotfCache, contentType, inMax, outMax, 0.0, lut);
    return 0;
}

int TavrelAlgo::CalcOetf(int inMax, int outMax) {
    const hdmd::SegmentHeader& hdr = contentType == kSdrContent ? kOetfSdr : kOetfHdr;
    regBlock.oetfHeader = hdr;
    uint16_t* lut = regBlock.oetfLut;
    // The table is the same for every content type but 4.
    const uint32_t kind = contentType == kSdrContent ? 1 : 0;
    if (Holds(tableReuse, oetfCache, kind, inMax, outMax, 0.0)) {
        std::memcpy(lut, oetfCache.lut, sizeof(oetfCache.lut));
        return 0;
    }
    double y[hdmd::kTfLutSize];
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        y[k] = curve::Quot(static_cast<double>(SegmentInputCode(hdr, k, 65535)),
                           static_cast<double>(inMax));
    }
    if (contentType != kSdrContent) {
        for (double& v : y) {
            v = tf::ClampUnit(std::pow(v, 1.8));
        }
        tf::PqInverseAll(y, hdmd::kTfLutSize);
    }
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        lut[k] = ToEntry(y[k] * outMax + 0.5, 4095);
    }
    Keep(tableReuse, oetfCache, kind, inMax, outMax, 0.0, lut);
    return 0;
}

int TavrelAlgo::CalcDegamma(hdmd::HdrRegister* reg) {
    if (reg == nullptr) {
        return -1;
    }
    // Content type 4 does not depend on the screen peak.
    const uint32_t kind = contentType == kSdrContent ? 1 : 0;
    const double peak = kind == 1 ? 0.0 : maxDisplayLum;
    uint16_t* lut = reg->degammaLut;
    if (Holds(tableReuse, degammaCache, kind, 0, 0, peak)) {
        std::memcpy(lut, degammaCache.lut, sizeof(degammaCache.lut));
        return 0;
    }
    // Stage by stage: the quotients, then the powers (independent calls), then the entries.
    double y[hdmd::kDegammaSize];
    for (int i = 0; i < hdmd::kDegammaSize; ++i) {
        y[i] = kind == 1
                   ? i * 0.00390625
                   : curve::Quot(static_cast<double>(pqLinearTable[i]) * 10000.0, maxDisplayLum);
    }
    if (kind != 1) {
        for (double& v : y) {
            v = std::pow(v, 0.45454545454545453);
        }
    }
    for (int i = 0; i < hdmd::kDegammaSize; ++i) {
        lut[i] = ToEntry(y[i] * 4095.0 + 0.5, 4095);
    }
    Keep(tableReuse, degammaCache, kind, 0, 0, peak, lut);
    return 0;
}

}  // namespace tavrel
