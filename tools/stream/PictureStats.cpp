#include "stream/PictureStats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/common.h"
#include "tavrel/TavrelAlgo.h"

namespace tool {
namespace {

constexpr int kFraction = 28;  // fixed point of R'G'B' before the clamp: 1.0 = 2^28
constexpr int32_t kOne = 1 << kFraction;
constexpr int kSignalBits = 14;  // HLG path, clamped R'G'B': 1.0 = 16384
constexpr int kCodeShift = 16;   // PQ path: 12-bit codes in units of 2^-16 before rounding

// Float-indexed tables: the index is the float's exponent and its top Bits mantissa bits, so the
// buckets have a relative width of 2^-Bits from 2^-40 up to 1.0. Below 2^-40 everything falls in
// the first bucket, above 1.0 in the last. Ys^0.2 takes 9 bits (a bucket moves it by 0.03 %), the
// PQ code 10 (a bucket moves it by less than 0.3 of a code), and the tables stay small enough for
// the processor's second-level cache.
constexpr uint32_t kLowBiasedExponent = 127 - 40;
constexpr int kPowBits = 9;
constexpr int kPqBits = 10;

constexpr uint32_t LogTableSize(int bits) {
    return (40u << bits) + 1;
}

template <int Bits>
inline uint32_t LogIndex(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const uint32_t low = kLowBiasedExponent << 23;
    const uint32_t high = 127u << 23;  // 1.0f
    bits = bits < low ? low : (bits > high ? high : bits);
    return (bits - low) >> (23 - Bits);
}

// The float in the middle of bucket i.
float LogBucketCentre(uint32_t i, int mantissaBits) {
    const uint32_t bits =
        ((kLowBiasedExponent << 23) + (i << (23 - mantissaBits))) | (1u << (22 - mantissaBits));
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x > 1.0f ? 1.0f : x;
}

// Rounds a non-negative value half up to an integer code 0..limit; NaN gives 0.
uint32_t RoundCode(double v, uint32_t limit) {
    if (!(v > 0)) {
        return 0;
    }
    const double r = v + 0.5;
    return r >= limit ? limit : static_cast<uint32_t>(r);
}

int32_t Fixed(double v) {
    return static_cast<int32_t>(std::lround(v * kOne));
}

const char* MatrixName(int m) {
    switch (m) {
        case 0:
            return "RGB";
        case 1:
            return "BT.709";
        case 4:
            return "FCC";
        case 5:
        case 6:
            return "BT.601";
        case 7:
            return "SMPTE 240M";
        case 8:
            return "YCgCo";
        case 9:
            return "BT.2020 non-constant luminance";
        case 10:
            return "BT.2020 constant luminance";
        case 11:
            return "SMPTE 2085";
        case 12:
            return "chromaticity-derived non-constant luminance";
        case 13:
            return "chromaticity-derived constant luminance";
        case 14:
            return "ICtCp";
        default:
            return nullptr;
    }
}

const char* TransferName(int t) {
    switch (t) {
        case 1:
            return "BT.709";
        case 4:
            return "BT.470 M (gamma 2.2)";
        case 5:
            return "BT.470 BG (gamma 2.8)";
        case 6:
            return "BT.601";
        case 7:
            return "SMPTE 240M";
        case 8:
            return "linear";
        case 13:
            return "sRGB";
        case 14:
        case 15:
            return "BT.2020 (SDR)";
        case 16:
            return "PQ";
        case 18:
            return "HLG";
        default:
            return nullptr;
    }
}

}  // namespace

Conversion ResolveConversion(const Picture& p, const std::string& transfer) {
    Conversion c;
    c.bitDepth = p.bitDepth;
    if (transfer == "pq" || (transfer.empty() && p.colour.transfer == 16)) {
        c.signal = Signal::kPq;
    } else if (transfer == "hlg" || (transfer.empty() && p.colour.transfer == 18)) {
        c.signal = Signal::kHlg;
    } else if (p.colour.transfer == 2 || p.colour.transfer == 0) {
        throw Error(
            "the video stream does not say whether it is PQ or HLG; give --transfer pq or "
            "--transfer hlg");
    } else {
        const char* name = TransferName(p.colour.transfer);
        throw Error("the video stream's transfer is " +
                    (name != nullptr ? std::string(name) : std::to_string(p.colour.transfer)) +
                    ", not PQ or HLG: only HDR pictures are measured and rendered (give --transfer "
                    "pq or hlg only if the stream's signalling is wrong)");
    }
    std::string matrix;
    switch (p.colour.matrix) {
        case 2:  // unspecified
        case 9:
            c.kr = 0.2627;
            c.kb = 0.0593;
            matrix = "BT.2020 non-constant luminance";
            break;
        case 1:
            c.kr = 0.2126;
            c.kb = 0.0722;
            matrix = "BT.709";
            break;
        case 5:
        case 6:
            c.kr = 0.299;
            c.kb = 0.114;
            matrix = "BT.601";
            break;
        default: {
            const char* name = MatrixName(p.colour.matrix);
            throw Error("the video stream's matrix is " +
                        (name != nullptr ? std::string(name) : std::to_string(p.colour.matrix)) +
                        ", which is not converted (BT.2020 non-constant luminance, BT.709 and "
                        "BT.601 only)");
        }
    }
    if (p.colour.matrix == 2) {
        matrix += " (unspecified in the stream)";
    }
    c.fullRange = p.colour.range == 2;
    std::string range = c.fullRange ? "full range" : "limited range";
    if (p.colour.range == 0) {
        range += " (unspecified in the stream)";
    }
    c.description = "Y'CbCr with the " + matrix + " matrix, " + range + ", " +
                    std::to_string(p.bitDepth) + "-bit";
    return c;
}

PictureStats::PictureStats(const Conversion& conv, int threads)
    : conv_(conv), pool_(std::max(threads, 1)) {
    const int shift = conv.bitDepth - 8;
    double yRange;
    double cRange;
    if (conv.fullRange) {
        yOffset_ = 0;
        yRange = std::ldexp(1.0, conv.bitDepth) - 1.0;
        cRange = yRange;
    } else {
        yOffset_ = 16 << shift;
        yRange = 219 << shift;
        cRange = 224 << shift;
    }
    cOffset_ = 1 << (conv.bitDepth - 1);
    const double kr = conv.kr;
    const double kb = conv.kb;
    const double kg = 1.0 - kr - kb;
    hlg_.yScale = Fixed(1.0 / yRange);
    hlg_.crToR = Fixed(2.0 * (1.0 - kr) / cRange);
    hlg_.cbToB = Fixed(2.0 * (1.0 - kb) / cRange);
    hlg_.cbToG = Fixed(2.0 * kb * (1.0 - kb) / kg / cRange);
    hlg_.crToG = Fixed(2.0 * kr * (1.0 - kr) / kg / cRange);
    hlg_.kr = static_cast<float>(kr);
    hlg_.kg = static_cast<float>(kg);
    hlg_.kb = static_cast<float>(kb);
    const double code = 4095.0 * std::ldexp(1.0, kCodeShift);
    pqScale_ = static_cast<int32_t>(std::lround(code / yRange));
    chroma_.offset = cOffset_;
    chroma_.crToR = static_cast<int32_t>(std::lround(code * 2.0 * (1.0 - kr) / cRange));
    chroma_.cbToB = static_cast<int32_t>(std::lround(code * 2.0 * (1.0 - kb) / cRange));
    chroma_.cbToG = static_cast<int32_t>(std::lround(code * 2.0 * kb * (1.0 - kb) / kg / cRange));
    chroma_.crToG = static_cast<int32_t>(std::lround(code * 2.0 * kr * (1.0 - kr) / kg / cRange));
    chroma_.rounding = 1 << (kCodeShift - 1);

    if (conv.signal == Signal::kHlg) {
        auto engine = std::make_unique<tavrel::TavrelAlgo>();
        hlgLinear_.resize((1u << kSignalBits) + 1);
        for (size_t i = 0; i < hlgLinear_.size(); ++i) {
            const float v = static_cast<float>(engine->TfHlgForward(std::ldexp(i, -kSignalBits)));
            hlgLinear_[i] = i > 0 ? std::max(v, hlgLinear_[i - 1]) : v;
        }
        pow02_.resize(LogTableSize(kPowBits));
        for (uint32_t i = 0; i < pow02_.size(); ++i) {
            pow02_[i] = static_cast<float>(std::pow(LogBucketCentre(i, kPowBits), 0.2));
        }
        pqCode_.resize(LogTableSize(kPqBits));
        for (uint32_t i = 0; i < pqCode_.size(); ++i) {
            const double x = LogBucketCentre(i, kPqBits);
            pqCode_[i] = static_cast<uint16_t>(RoundCode(engine->TfPqInverse(x) * 4095.0, 4095));
        }
        hlg_.linear = hlgLinear_.data();
        hlg_.pow02 = pow02_.data();
        hlg_.pq = pqCode_.data();
    }
}

namespace {

// The row loops below are built twice on x86-64, for AVX2 and for the baseline, and the loader
// picks the one the processor runs. ThreadSanitizer builds take the single version: the loader
// runs the version picker before that runtime is ready, which crashes the program at start.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVREL_TOOL_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TAVREL_TOOL_THREAD_SANITIZER 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(TAVREL_TOOL_THREAD_SANITIZER)
#define TAVREL_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define TAVREL_ROW_KERNEL
#endif

// HLG: the three channels to scene light, the OOTF (display light = 1000 nits * Ys^0.2 * E) and
// the largest channel to a PQ code; all tables. A row goes in chunks of 512 pixels, each in passes:
// the table indices (vectorised), the three scene lights with the luminance and the largest, the
// gain's index, the gain, the PQ code's index, the code. The five lookups per pixel stay single
// loads (AVX2 gathers ran no faster here), and in passes of their own the loads of different
// pixels overlap instead of waiting on one another. The scene-light table never decreases, so
// the light of the largest channel is the largest of the three lights. `luma`
// holds the luma terms and the others each channel's chroma term. Black goes to the first bucket of
// the PQ table, whose code is 0.
TAVREL_ROW_KERNEL
void HlgRow(const HlgTerms& t, const int32_t* __restrict luma, const int32_t* __restrict red,
            const int32_t* __restrict green, const int32_t* __restrict blue, int n,
            uint16_t* __restrict out) {
    constexpr int32_t half = 1 << (kFraction - kSignalBits - 1);
    constexpr int kChunk = 512;
    const float* __restrict linear = t.linear;
    const float* __restrict pow02 = t.pow02;
    const uint16_t* __restrict pq = t.pq;
    alignas(64) int32_t ir[kChunk];
    alignas(64) int32_t ig[kChunk];
    alignas(64) int32_t ib[kChunk];
    alignas(64) float luminance[kChunk];
    alignas(64) float light[kChunk];
    alignas(64) uint32_t index[kChunk];
    for (int start = 0; start < n; start += kChunk) {
        const int m = n - start < kChunk ? n - start : kChunk;
        const int32_t* __restrict l = luma + start;
        const int32_t* __restrict cr = red + start;
        const int32_t* __restrict cg = green + start;
        const int32_t* __restrict cb = blue + start;
        for (int i = 0; i < m; ++i) {
            int32_t r = l[i] + cr[i];
            int32_t g = l[i] + cg[i];
            int32_t b = l[i] + cb[i];
            r = std::min(std::max(r, 0), kOne);
            g = std::min(std::max(g, 0), kOne);
            b = std::min(std::max(b, 0), kOne);
            ir[i] = (r + half) >> (kFraction - kSignalBits);
            ig[i] = (g + half) >> (kFraction - kSignalBits);
            ib[i] = (b + half) >> (kFraction - kSignalBits);
        }
        for (int i = 0; i < m; ++i) {
            const float lr = linear[ir[i]];
            const float lg = linear[ig[i]];
            const float lb = linear[ib[i]];
            luminance[i] = t.kr * lr + t.kg * lg + t.kb * lb;
            light[i] = std::max(lr, std::max(lg, lb));
        }
        for (int i = 0; i < m; ++i) {
            index[i] = LogIndex<kPowBits>(luminance[i]);
        }
        for (int i = 0; i < m; ++i) {
            light[i] = 0.1f * pow02[index[i]] * light[i];
        }
        for (int i = 0; i < m; ++i) {
            index[i] = LogIndex<kPqBits>(light[i]);
        }
        uint16_t* __restrict o = out + start;
        for (int i = 0; i < m; ++i) {
            o[i] = pq[index[i]];
        }
    }
}

// The HLG luma terms of a row of samples, in the fixed point of R'G'B'.
template <typename Sample>
inline void HlgLumaTerms(const Sample* __restrict in, int n, int32_t offset, int32_t scale,
                         int32_t* __restrict out) {
    for (int i = 0; i < n; ++i) {
        out[i] = scale * (static_cast<int32_t>(in[i]) - offset);
    }
}

// The HLG chroma terms of each channel for a row of chroma samples.
template <typename Sample>
inline void HlgChromaTerms(const Sample* __restrict cb, const Sample* __restrict cr, int n,
                           const HlgTerms& t, int32_t offset, int32_t* __restrict red,
                           int32_t* __restrict green, int32_t* __restrict blue) {
    for (int i = 0; i < n; ++i) {
        const int32_t b = static_cast<int32_t>(cb[i]) - offset;
        const int32_t r = static_cast<int32_t>(cr[i]) - offset;
        red[i] = t.crToR * r;
        green[i] = -t.cbToG * b - t.crToG * r;
        blue[i] = t.cbToB * b;
    }
}

TAVREL_ROW_KERNEL
void HlgLuma16(const uint16_t* __restrict in, int n, int32_t offset, int32_t scale,
               int32_t* __restrict out) {
    HlgLumaTerms(in, n, offset, scale, out);
}

TAVREL_ROW_KERNEL
void HlgLuma8(const uint8_t* __restrict in, int n, int32_t offset, int32_t scale,
              int32_t* __restrict out) {
    HlgLumaTerms(in, n, offset, scale, out);
}

inline void HlgLuma(const uint16_t* in, int n, int32_t offset, int32_t scale, int32_t* out) {
    HlgLuma16(in, n, offset, scale, out);
}
inline void HlgLuma(const uint8_t* in, int n, int32_t offset, int32_t scale, int32_t* out) {
    HlgLuma8(in, n, offset, scale, out);
}

TAVREL_ROW_KERNEL
void HlgChroma16(const uint16_t* __restrict cb, const uint16_t* __restrict cr, int n,
                 const HlgTerms& t, int32_t offset, int32_t* __restrict red,
                 int32_t* __restrict green, int32_t* __restrict blue) {
    HlgChromaTerms(cb, cr, n, t, offset, red, green, blue);
}

TAVREL_ROW_KERNEL
void HlgChroma8(const uint8_t* __restrict cb, const uint8_t* __restrict cr, int n,
                const HlgTerms& t, int32_t offset, int32_t* __restrict red,
                int32_t* __restrict green, int32_t* __restrict blue) {
    HlgChromaTerms(cb, cr, n, t, offset, red, green, blue);
}

inline void HlgChroma(const uint16_t* cb, const uint16_t* cr, int n, const HlgTerms& t,
                      int32_t offset, int32_t* red, int32_t* green, int32_t* blue) {
    HlgChroma16(cb, cr, n, t, offset, red, green, blue);
}
inline void HlgChroma(const uint8_t* cb, const uint8_t* cr, int n, const HlgTerms& t,
                      int32_t offset, int32_t* red, int32_t* green, int32_t* blue) {
    HlgChroma8(cb, cr, n, t, offset, red, green, blue);
}

struct RowSums {
    uint32_t minimum;
    uint32_t maximum;
    uint64_t sum;
    uint64_t squares;
};

// Minimum, maximum, sum and sum of squares of a row of codes, and the running maximum of each
// column (a loop apart from the one that computes the codes, so that both vectorise). Codes and
// squares are summed in 32 bits over blocks of 256 codes (at most 256 * 4095^2 < 2^32), the
// squares as signed 16-bit products (codes are below 2^15), which map to a multiply-add
// instruction.
inline RowSums SumCodes(const uint16_t* __restrict codes, int n, uint16_t* __restrict columnMax) {
    uint16_t lo = 4095;
    uint16_t hi = 0;
    uint64_t sum = 0;
    uint64_t squares = 0;
    for (int start = 0; start < n; start += 256) {
        const int end = n - start < 256 ? n : start + 256;
        uint32_t blockSum = 0;
        uint32_t block = 0;
        for (int i = start; i < end; ++i) {
            const uint16_t v = codes[i];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            blockSum += v;
            const int16_t sv = static_cast<int16_t>(v);
            block += static_cast<uint32_t>(static_cast<int32_t>(sv) * sv);
            columnMax[i] = v > columnMax[i] ? v : columnMax[i];
        }
        sum += blockSum;
        squares += block;
    }
    return RowSums{lo, hi, sum, squares};
}

// PQ: code = clamp((luma - yOffset) * yScale + offset[i]) >> kCodeShift, where the offset holds
// the largest chroma contribution of the three channels and the rounding (R', G' and B' share
// the luma term, so the largest channel is the luma term plus the largest chroma term).
inline uint16_t PqCode(int32_t luma, int32_t offset, int32_t yOffset, int32_t yScale) {
    int32_t v = (luma - yOffset) * yScale + offset;
    v = v < 0 ? 0 : v >> kCodeShift;
    return static_cast<uint16_t>(v > 4095 ? 4095 : v);
}

template <typename Sample>
inline RowSums PqCodes(const Sample* __restrict luma, const int32_t* __restrict offset, int n,
                       int32_t yOffset, int32_t yScale, uint16_t* __restrict out,
                       uint16_t* __restrict columnMax) {
    for (int i = 0; i < n; ++i) {
        out[i] = PqCode(luma[i], offset[i], yOffset, yScale);
    }
    return SumCodes(out, n, columnMax);
}

TAVREL_ROW_KERNEL
RowSums PqRow16(const uint16_t* __restrict luma, const int32_t* __restrict offset, int n,
                int32_t yOffset, int32_t yScale, uint16_t* __restrict out,
                uint16_t* __restrict columnMax) {
    return PqCodes(luma, offset, n, yOffset, yScale, out, columnMax);
}

TAVREL_ROW_KERNEL
RowSums PqRow8(const uint8_t* __restrict luma, const int32_t* __restrict offset, int n,
               int32_t yOffset, int32_t yScale, uint16_t* __restrict out,
               uint16_t* __restrict columnMax) {
    return PqCodes(luma, offset, n, yOffset, yScale, out, columnMax);
}

inline RowSums PqRow(const uint16_t* luma, const int32_t* offset, int n, int32_t yOffset,
                     int32_t yScale, uint16_t* out, uint16_t* columnMax) {
    return PqRow16(luma, offset, n, yOffset, yScale, out, columnMax);
}
inline RowSums PqRow(const uint8_t* luma, const int32_t* offset, int n, int32_t yOffset,
                     int32_t yScale, uint16_t* out, uint16_t* columnMax) {
    return PqRow8(luma, offset, n, yOffset, yScale, out, columnMax);
}

// The same sums over codes already computed (the HLG path).
TAVREL_ROW_KERNEL
RowSums SumRow(const uint16_t* __restrict codes, int n, uint16_t* __restrict columnMax) {
    return SumCodes(codes, n, columnMax);
}

// The largest of the three chroma terms of a chroma sample, with the rounding.
inline int32_t ChromaOffset(int32_t cb, int32_t cr, const ChromaTerms& t) {
    const int32_t b = cb - t.offset;
    const int32_t r = cr - t.offset;
    const int32_t red = t.crToR * r;
    const int32_t green = -t.cbToG * b - t.crToG * r;
    const int32_t blue = t.cbToB * b;
    const int32_t m = red > green ? red : green;
    return (m > blue ? m : blue) + t.rounding;
}

template <typename Sample>
inline void ChromaOffsetTerms(const Sample* __restrict cb, const Sample* __restrict cr, int n,
                              const ChromaTerms& t, int32_t* __restrict out) {
    for (int i = 0; i < n; ++i) {
        out[i] = ChromaOffset(cb[i], cr[i], t);
    }
}

TAVREL_ROW_KERNEL
void ChromaOffsets16(const uint16_t* __restrict cb, const uint16_t* __restrict cr, int n,
                     const ChromaTerms& t, int32_t* __restrict out) {
    ChromaOffsetTerms(cb, cr, n, t, out);
}

TAVREL_ROW_KERNEL
void ChromaOffsets8(const uint8_t* __restrict cb, const uint8_t* __restrict cr, int n,
                    const ChromaTerms& t, int32_t* __restrict out) {
    ChromaOffsetTerms(cb, cr, n, t, out);
}

inline void ChromaOffsets(const uint16_t* cb, const uint16_t* cr, int n, const ChromaTerms& t,
                          int32_t* out) {
    ChromaOffsets16(cb, cr, n, t, out);
}
inline void ChromaOffsets(const uint8_t* cb, const uint8_t* cr, int n, const ChromaTerms& t,
                          int32_t* out) {
    ChromaOffsets8(cb, cr, n, t, out);
}

// Samples 0, 2, 4, ... of a row (--sample-step 2), in a loop the compiler vectorises.
template <typename Sample>
inline void EveryOtherSample(const Sample* __restrict in, int n, uint16_t* __restrict out) {
    for (int i = 0; i < n; ++i) {
        out[i] = in[2 * i];
    }
}

TAVREL_ROW_KERNEL
void EveryOther16(const uint16_t* __restrict in, int n, uint16_t* __restrict out) {
    EveryOtherSample(in, n, out);
}

TAVREL_ROW_KERNEL
void EveryOther8(const uint8_t* __restrict in, int n, uint16_t* __restrict out) {
    EveryOtherSample(in, n, out);
}

inline void EveryOther(const uint16_t* in, int n, uint16_t* out) {
    EveryOther16(in, n, out);
}
inline void EveryOther(const uint8_t* in, int n, uint16_t* out) {
    EveryOther8(in, n, out);
}

// Each value twice: chroma subsampled 2:1 horizontally, to luma columns.
TAVREL_ROW_KERNEL
void Duplicate(const int32_t* __restrict in, int n, int32_t* __restrict out) {
    const int pairs = n / 2;
    for (int i = 0; i < pairs; ++i) {
        out[2 * i] = in[i];
        out[2 * i + 1] = in[i];
    }
    if (n & 1) {
        out[n - 1] = in[pairs];
    }
}

// The histogram for the scene cuts is taken on every 4th measured row and column: it only has to
// tell one picture's distribution from the next one's.
constexpr int kHistogramStep = 4;

// Rows of the smallest band a worker measures.
constexpr int kMinBandRows = 16;

}  // namespace

template <typename Sample>
void PictureStats::MeasureBand(const Picture& p, const Rect& area, int step, int firstRow,
                               int endRow, Band& band) const {
    const int n = (area.x1 - area.x0 + step - 1) / step;
    const bool pq = conv_.signal == Signal::kPq;
    Band& s = band;
    s.codes_.resize(n);
    s.columnMax_.assign(n, 0);
    s.histogram.fill(0);
    if (pq) {
        s.offsets_.resize(n);
        s.gathered_.resize(step > 1 ? n : 0);
        const int c0 = area.x0 >> p.log2ChromaWidth;
        s.chromaOffsets_.resize(((area.x1 - 1) >> p.log2ChromaWidth) - c0 + 1);
    } else {
        s.lumaTerms_.resize(n);
        s.red_.resize(n);
        s.green_.resize(n);
        s.blue_.resize(n);
        s.gathered_.resize(step > 1 ? n : 0);
        const int chroma =
            std::max(0, ((area.x1 - 1) >> p.log2ChromaWidth) - (area.x0 >> p.log2ChromaWidth) + 1);
        s.chromaRed_.resize(chroma);
        s.chromaGreen_.resize(chroma);
        s.chromaBlue_.resize(chroma);
    }
    uint32_t minimum = 4095;
    uint32_t maximum = 0;
    uint64_t sum = 0;
    uint64_t squares = 0;
    int first = -1;
    int last = -1;
    int chromaRow = -1;
    const int cw = p.log2ChromaWidth;
    for (int row = firstRow; row < endRow; ++row) {
        const int y = area.y0 + row * step;
        const Sample* luma = reinterpret_cast<const Sample*>(p.plane[0] + int64_t{y} * p.stride[0]);
        const int cy = y >> p.log2ChromaHeight;
        const Sample* cbRow =
            reinterpret_cast<const Sample*>(p.plane[1] + int64_t{cy} * p.stride[1]);
        const Sample* crRow =
            reinterpret_cast<const Sample*>(p.plane[2] + int64_t{cy} * p.stride[2]);
        RowSums r;
        if (pq) {
            if (cy != chromaRow) {
                chromaRow = cy;
                const int c0 = area.x0 >> cw;
                const bool even = cw == 1 && (area.x0 & 1) == 0;
                if (step == 2 && even) {
                    // Every other column of 4:2:x: every chroma sample, once.
                    ChromaOffsets(cbRow + c0, crRow + c0, n, chroma_, s.offsets_.data());
                } else if (step == 1 && (cw == 0 || even)) {
                    // Whole chroma rows, vectorised; 4:2:x then gives each value to two pixels.
                    int32_t* dst = cw == 0 ? s.offsets_.data() : s.chromaOffsets_.data();
                    const int count = cw == 0 ? n : static_cast<int>(s.chromaOffsets_.size());
                    ChromaOffsets(cbRow + c0, crRow + c0, count, chroma_, dst);
                    if (cw == 1) {
                        Duplicate(s.chromaOffsets_.data(), n, s.offsets_.data());
                    }
                } else {
                    for (int i = 0, x = area.x0; i < n; ++i, x += step) {
                        s.offsets_[i] = ChromaOffset(cbRow[x >> cw], crRow[x >> cw], chroma_);
                    }
                }
            }
            if (step == 1) {
                r = PqRow(luma + area.x0, s.offsets_.data(), n, yOffset_, pqScale_, s.codes_.data(),
                          s.columnMax_.data());
            } else {
                if (step == 2) {
                    EveryOther(luma + area.x0, n, s.gathered_.data());
                } else {
                    for (int i = 0, x = area.x0; i < n; ++i, x += step) {
                        s.gathered_[i] = luma[x];
                    }
                }
                r = PqRow(s.gathered_.data(), s.offsets_.data(), n, yOffset_, pqScale_,
                          s.codes_.data(), s.columnMax_.data());
            }
        } else {
            if (cy != chromaRow) {
                chromaRow = cy;
                const int c0 = area.x0 >> cw;
                const bool even = cw == 1 && (area.x0 & 1) == 0;
                if ((step == 1 && cw == 0) || (step == 2 && even)) {
                    // One chroma sample per measured pixel.
                    HlgChroma(cbRow + c0, crRow + c0, n, hlg_, cOffset_, s.red_.data(),
                              s.green_.data(), s.blue_.data());
                } else if (step == 1 && even) {
                    // 4:2:x: each chroma sample's terms go to two pixels.
                    const int count = static_cast<int>(s.chromaRed_.size());
                    HlgChroma(cbRow + c0, crRow + c0, count, hlg_, cOffset_, s.chromaRed_.data(),
                              s.chromaGreen_.data(), s.chromaBlue_.data());
                    Duplicate(s.chromaRed_.data(), n, s.red_.data());
                    Duplicate(s.chromaGreen_.data(), n, s.green_.data());
                    Duplicate(s.chromaBlue_.data(), n, s.blue_.data());
                } else {
                    for (int i = 0, x = area.x0; i < n; ++i, x += step) {
                        HlgChromaTerms(cbRow + (x >> cw), crRow + (x >> cw), 1, hlg_, cOffset_,
                                       &s.red_[i], &s.green_[i], &s.blue_[i]);
                    }
                }
            }
            if (step == 1) {
                HlgLuma(luma + area.x0, n, yOffset_, hlg_.yScale, s.lumaTerms_.data());
            } else {
                if (step == 2) {
                    EveryOther(luma + area.x0, n, s.gathered_.data());
                } else {
                    for (int i = 0, x = area.x0; i < n; ++i, x += step) {
                        s.gathered_[i] = luma[x];
                    }
                }
                HlgLuma(s.gathered_.data(), n, yOffset_, hlg_.yScale, s.lumaTerms_.data());
            }
            HlgRow(hlg_, s.lumaTerms_.data(), s.red_.data(), s.green_.data(), s.blue_.data(), n,
                   s.codes_.data());
            r = SumRow(s.codes_.data(), n, s.columnMax_.data());
        }
        if (row % kHistogramStep == 0) {
            for (int i = 0; i < n; i += kHistogramStep) {
                ++s.histogram[s.codes_[i] >> 6];
            }
        }
        minimum = std::min(minimum, r.minimum);
        maximum = std::max(maximum, r.maximum);
        sum += r.sum;
        squares += r.squares;
        if (r.maximum > kBlackCode) {
            if (first < 0) {
                first = y;
            }
            last = y;
        }
    }
    s.minimum = minimum;
    s.maximum = maximum;
    s.sum = sum;
    s.squares = squares;
    s.firstRow = first;
    s.lastRow = last;
}

PictureMeasure PictureStats::Measure(const Picture& p, const Rect& area, int step) {
    const int n = (area.x1 - area.x0 + step - 1) / step;
    const int rows = (area.y1 - area.y0 + step - 1) / step;
    PictureMeasure m;
    if (n <= 0 || rows <= 0) {
        return m;
    }
    // Bands of whole histogram strides, about two per worker so that a slow one is evened out.
    const int workers = pool_.size();
    int bandRows = (rows + 2 * workers - 1) / (2 * workers);
    bandRows =
        std::max(kMinBandRows, (bandRows + kHistogramStep - 1) / kHistogramStep * kHistogramStep);
    const int bands = (rows + bandRows - 1) / bandRows;
    if (static_cast<int>(bands_.size()) < bands) {
        bands_.resize(bands);
    }
    const bool wide = p.bitDepth > 8;
    pool_.Run(bands, [&](int b) {
        timespec t0{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        const int first = b * bandRows;
        const int end = std::min(rows, first + bandRows);
        if (wide) {
            MeasureBand<uint16_t>(p, area, step, first, end, bands_[b]);
        } else {
            MeasureBand<uint8_t>(p, area, step, first, end, bands_[b]);
        }
        timespec t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        bands_[b].seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                            1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);
    });
    uint32_t minimum = 4095;
    uint32_t maximum = 0;
    uint64_t sum = 0;
    uint64_t squares = 0;
    int firstRow = -1;
    int lastRow = -1;
    for (int b = 0; b < bands; ++b) {
        const Band& s = bands_[b];
        minimum = std::min(minimum, s.minimum);
        maximum = std::max(maximum, s.maximum);
        sum += s.sum;
        squares += s.squares;
        for (int k = 0; k < kHistogramBins; ++k) {
            m.histogram[k] += s.histogram[k];
        }
        if (s.firstRow >= 0) {
            if (firstRow < 0) {
                firstRow = s.firstRow;
            }
            lastRow = s.lastRow;
        }
        if (b > 0) {
            uint16_t* top = bands_[0].columnMax_.data();
            const uint16_t* other = s.columnMax_.data();
            for (int i = 0; i < n; ++i) {
                top[i] = std::max(top[i], other[i]);
            }
        }
        cpuSeconds_ += s.seconds;
    }
    const uint64_t count = uint64_t{static_cast<uint32_t>(n)} * static_cast<uint32_t>(rows);
    m.count = count;
    m.minimum = minimum;
    m.maximum = maximum;
    const double mean = static_cast<double>(sum) / static_cast<double>(count);
    const double meanSquare = static_cast<double>(squares) / static_cast<double>(count);
    m.average = RoundCode(mean, 4095);
    m.deviation = RoundCode(std::sqrt(std::fmax(meanSquare - mean * mean, 0.0)), 4095);
    if (firstRow >= 0) {
        const uint16_t* columnMax = bands_[0].columnMax_.data();
        int firstColumn = -1;
        int lastColumn = -1;
        for (int i = 0; i < n; ++i) {
            if (columnMax[i] > kBlackCode) {
                if (firstColumn < 0) {
                    firstColumn = i;
                }
                lastColumn = i;
            }
        }
        m.content = Rect{area.x0 + firstColumn * step, firstRow, area.x0 + lastColumn * step + 1,
                         lastRow + 1};
    }
    return m;
}

}  // namespace tool
