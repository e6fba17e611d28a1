#include "stream/PictureStats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/common.h"
#include "tavrel/TavrelAlgo.h"

namespace tool {
namespace {

constexpr int kFraction = 28;  // fixed point of R'G'B' before the clamp: 1.0 = 2^28
constexpr int32_t kOne = 1 << kFraction;
constexpr int kSignalBits = 16;  // clamped R'G'B': 1.0 = 65536

// Float-indexed tables: the index is the float's exponent and top 11 mantissa bits, so the
// buckets have a relative width of 2^-11 from 2^-40 up to 1.0. Below 2^-40 everything falls in
// the first bucket, above 1.0 in the last.
constexpr uint32_t kLowBiasedExponent = 127 - 40;
constexpr int kMantissaBits = 11;
constexpr uint32_t kLogTableSize = (40u << kMantissaBits) + 1;

inline uint32_t LogIndex(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const uint32_t low = kLowBiasedExponent << 23;
    const uint32_t high = 127u << 23;  // 1.0f
    bits = bits < low ? low : (bits > high ? high : bits);
    return (bits - low) >> (23 - kMantissaBits);
}

// The float in the middle of bucket i.
float LogBucketCentre(uint32_t i) {
    const uint32_t bits =
        ((kLowBiasedExponent << 23) + (i << (23 - kMantissaBits))) | (1u << (22 - kMantissaBits));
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
                    ", not PQ or HLG: the statistics are PQ codes of HDR pictures (give --transfer "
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
                        ", which analyze does not convert (BT.2020 non-constant luminance, "
                        "BT.709 and BT.601 only)");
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

PictureStats::PictureStats(const Conversion& conv) : conv_(conv) {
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
    yScale_ = Fixed(1.0 / yRange);
    crToR_ = Fixed(2.0 * (1.0 - kr) / cRange);
    cbToB_ = Fixed(2.0 * (1.0 - kb) / cRange);
    cbToG_ = Fixed(2.0 * kb * (1.0 - kb) / kg / cRange);
    crToG_ = Fixed(2.0 * kr * (1.0 - kr) / kg / cRange);
    kg_ = static_cast<float>(kg);

    if (conv.signal == Signal::kHlg) {
        auto engine = std::make_unique<tavrel::TavrelAlgo>();
        hlgLinear_.resize((1u << kSignalBits) + 1);
        for (size_t i = 0; i < hlgLinear_.size(); ++i) {
            hlgLinear_[i] = static_cast<float>(engine->TfHlgForward(std::ldexp(i, -kSignalBits)));
        }
        pow02_.resize(kLogTableSize);
        pqCode_.resize(kLogTableSize);
        for (uint32_t i = 0; i < kLogTableSize; ++i) {
            const double x = LogBucketCentre(i);
            pow02_[i] = static_cast<float>(std::pow(x, 0.2));
            pqCode_[i] = static_cast<uint16_t>(RoundCode(engine->TfPqInverse(x) * 4095.0, 4095));
        }
    }
}

void PictureStats::Codes(const int32_t* y, const int32_t* cb, const int32_t* cr, int n,
                         uint16_t* out) const {
    const int32_t ys = yScale_;
    const int32_t crR = crToR_;
    const int32_t cbG = cbToG_;
    const int32_t crG = crToG_;
    const int32_t cbB = cbToB_;
    constexpr int32_t half = 1 << (kFraction - kSignalBits - 1);
    if (conv_.signal == Signal::kPq) {
        // The largest of R', G' and B', clamped to 0..1 and scaled to 12 bits: integer work on
        // contiguous arrays, which the compiler vectorises.
        for (int i = 0; i < n; ++i) {
            const int32_t l = ys * y[i];
            const int32_t r = l + crR * cr[i];
            const int32_t g = l - cbG * cb[i] - crG * cr[i];
            const int32_t b = l + cbB * cb[i];
            int32_t m = r > g ? r : g;
            m = m > b ? m : b;
            m = m < 0 ? 0 : (m > kOne ? kOne : m);
            const int32_t u = (m + half) >> (kFraction - kSignalBits);
            out[i] = static_cast<uint16_t>((u * 4095 + (1 << (kSignalBits - 1))) >> kSignalBits);
        }
        return;
    }
    const float kr = static_cast<float>(conv_.kr);
    const float kb = static_cast<float>(conv_.kb);
    const float kg = kg_;
    for (int i = 0; i < n; ++i) {
        const int32_t l = ys * y[i];
        int32_t r = l + crR * cr[i];
        int32_t g = l - cbG * cb[i] - crG * cr[i];
        int32_t b = l + cbB * cb[i];
        r = r < 0 ? 0 : (r > kOne ? kOne : r);
        g = g < 0 ? 0 : (g > kOne ? kOne : g);
        b = b < 0 ? 0 : (b > kOne ? kOne : b);
        const int32_t ur = (r + half) >> (kFraction - kSignalBits);
        const int32_t ug = (g + half) >> (kFraction - kSignalBits);
        const int32_t ub = (b + half) >> (kFraction - kSignalBits);
        const int32_t um = std::max(ur, std::max(ug, ub));
        // Scene light, the OOTF's luminance, and display light relative to 10000 nits.
        const float lr = hlgLinear_[ur];
        const float lg = hlgLinear_[ug];
        const float lb = hlgLinear_[ub];
        const float luminance = kr * lr + kg * lg + kb * lb;
        const float display = 0.1f * pow02_[LogIndex(luminance)] * hlgLinear_[um];
        out[i] = display > 0.0f ? pqCode_[LogIndex(display)] : 0;
    }
}

template <typename Sample>
PictureMeasure PictureStats::MeasureSamples(const Picture& p, const Rect& area, int step) {
    const int n = (area.x1 - area.x0 + step - 1) / step;
    ys_.resize(n);
    cbs_.resize(n);
    crs_.resize(n);
    codes_.resize(n);
    columnMax_.assign(n, 0);
    PictureMeasure m;
    uint32_t minimum = 4095;
    uint32_t maximum = 0;
    uint64_t sum = 0;
    uint64_t squares = 0;
    int firstRow = -1;
    int lastRow = -1;
    const int cw = p.log2ChromaWidth;
    for (int y = area.y0; y < area.y1; y += step) {
        const Sample* luma = reinterpret_cast<const Sample*>(p.plane[0] + int64_t{y} * p.stride[0]);
        const int cy = y >> p.log2ChromaHeight;
        const Sample* cbRow =
            reinterpret_cast<const Sample*>(p.plane[1] + int64_t{cy} * p.stride[1]);
        const Sample* crRow =
            reinterpret_cast<const Sample*>(p.plane[2] + int64_t{cy} * p.stride[2]);
        for (int i = 0, x = area.x0; i < n; ++i, x += step) {
            ys_[i] = static_cast<int32_t>(luma[x]) - yOffset_;
            cbs_[i] = static_cast<int32_t>(cbRow[x >> cw]) - cOffset_;
            crs_[i] = static_cast<int32_t>(crRow[x >> cw]) - cOffset_;
        }
        Codes(ys_.data(), cbs_.data(), crs_.data(), n, codes_.data());
        uint32_t rowMin = 4095;
        uint32_t rowMax = 0;
        uint32_t rowSum = 0;  // at most 4095 * 2^16 columns
        uint64_t rowSquares = 0;
        const uint16_t* c = codes_.data();
        uint16_t* cm = columnMax_.data();
        for (int i = 0; i < n; ++i) {
            const uint32_t v = c[i];
            rowMin = v < rowMin ? v : rowMin;
            rowMax = v > rowMax ? v : rowMax;
            rowSum += v;
            rowSquares += v * v;
            cm[i] = c[i] > cm[i] ? c[i] : cm[i];
        }
        for (int i = 0; i < n; ++i) {
            ++m.histogram[c[i] >> 6];
        }
        minimum = std::min(minimum, rowMin);
        maximum = std::max(maximum, rowMax);
        sum += rowSum;
        squares += rowSquares;
        if (rowMax > kBlackCode) {
            if (firstRow < 0) {
                firstRow = y;
            }
            lastRow = y;
        }
    }
    const uint64_t count = uint64_t{static_cast<uint32_t>(n)} *
                           static_cast<uint32_t>((area.y1 - area.y0 + step - 1) / step);
    m.count = count;
    if (count == 0) {
        return m;
    }
    m.minimum = minimum;
    m.maximum = maximum;
    const double mean = static_cast<double>(sum) / static_cast<double>(count);
    const double meanSquare = static_cast<double>(squares) / static_cast<double>(count);
    m.average = RoundCode(mean, 4095);
    m.deviation = RoundCode(std::sqrt(std::fmax(meanSquare - mean * mean, 0.0)), 4095);
    if (firstRow >= 0) {
        int firstColumn = -1;
        int lastColumn = -1;
        for (int i = 0; i < n; ++i) {
            if (columnMax_[i] > kBlackCode) {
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

PictureMeasure PictureStats::Measure(const Picture& p, const Rect& area, int step) {
    if (p.bitDepth > 8) {
        return MeasureSamples<uint16_t>(p, area, step);
    }
    return MeasureSamples<uint8_t>(p, area, step);
}

}  // namespace tool
