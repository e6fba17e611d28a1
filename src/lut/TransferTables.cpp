// The EOTF table (input signal to a 16-bit code of linear light^(1/1.8)) and the OETF table (that
// code back to a 12-bit PQ signal), each 257 entries sampled along a segment header.
#include <cmath>

#include "lut/FixedPoint.h"
#include "lut/SegmentHeader.h"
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

int TavrelAlgo::CalcEotf(int inMax, int outMax) {
    const hdmd::SegmentHeader& hdr = contentType == kSdrContent ? kEotfSdr : kEotfHdr;
    regBlock.eotfHeader = hdr;
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        const double v = static_cast<double>(SegmentInputCode(hdr, k, 1023)) / inMax;
        double y;
        switch (contentType) {
            case 0:
            case 2:
                y = std::pow(TfPqForward(v), 0.5555555555555556);
                break;
            case 1:
            case 3:
                y = std::pow(TfHlgForward(v), 0.5555555555555556);
                break;
            default:
                y = v;
                break;
        }
        regBlock.eotfLut[k] = ToEntry(y * outMax + 0.5, 65535);
    }
    return 0;
}

int TavrelAlgo::CalcOetf(int inMax, int outMax) {
    const hdmd::SegmentHeader& hdr = contentType == kSdrContent ? kOetfSdr : kOetfHdr;
    regBlock.oetfHeader = hdr;
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        const double v = static_cast<double>(SegmentInputCode(hdr, k, 65535)) / inMax;
        double y = v;
        if (contentType != kSdrContent) {
            y = TfPqInverse(std::fmin(std::fmax(std::pow(v, 1.8), 0.0), 1.0));
        }
        regBlock.oetfLut[k] = ToEntry(y * outMax + 0.5, 4095);
    }
    return 0;
}

int TavrelAlgo::CalcDegamma(hdmd::HdrRegister* reg) {
    for (int i = 0; i < hdmd::kDegammaSize; ++i) {
        double y;
        if (contentType == kSdrContent) {
            y = i * 0.00390625;
        } else {
            y = std::pow(static_cast<double>(pqLinearTable[i]) * 10000.0 / maxDisplayLum,
                         0.45454545454545453);
        }
        reg->degammaLut[i] = ToEntry(y * 4095.0 + 0.5, 4095);
    }
    return 0;
}

}  // namespace tavrel
