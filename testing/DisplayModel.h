// The display model written out plainly, for the tests and the fuzz target to check the display
// library against, and register blocks built for it: the word offsets of the register block,
// its little-endian bytes, and a block of tables that change nothing.
#ifndef TAVREL_TESTING_DISPLAY_MODEL_H
#define TAVREL_TESTING_DISPLAY_MODEL_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tavrel_display_test {

constexpr int kWords = 4432 / 2;
constexpr int kDegamma = 0, kSplit = 274, kFine = 294, kCoarse = 358, kSat = 614;
constexpr int kEotfHeader = 1654, kEotf = 1678, kOetfHeader = 1935, kOetf = 1959;

using Words = std::vector<uint16_t>;
using Pixel = std::array<uint16_t, 3>;

inline std::vector<unsigned char> Bytes(const Words& w) {
    std::vector<unsigned char> b(2 * w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        b[2 * i] = static_cast<unsigned char>(w[i] & 0xff);
        b[2 * i + 1] = static_cast<unsigned char>(w[i] >> 8);
    }
    return b;
}

// The model written out plainly: every look-up scans its points, the gains stay fractions, every
// code is a rounded fraction. Slow, and independent of the library's expanded tables.
class PlainModel {
  public:
    struct Point {
        int64_t x, y;
    };
    using Points = std::vector<Point>;

    // hlg: the signal is HLG, whose saturation look-up is at the pixel's HLG display light.
    explicit PlainModel(const Words& w, bool hlg = false) : w_(w), hlg_(hlg) {
        eotf_ = Segmented(&w[kEotfHeader], &w[kEotf], 1023, 65535);
        oetf_ = Segmented(&w[kOetfHeader], &w[kOetf], 65535, 4095);
        split_ = w[kSplit] | (int64_t{w[kSplit + 1]} << 16);
        for (int i = 0; i < 64; ++i) {
            fine_.push_back({1 + 32 * i, w[kFine + i]});
        }
        for (int i = 0; i < 256; ++i) {
            coarse_.push_back({split_ + 256 * i, w[kCoarse + i]});
        }
        for (int j = 0; j < 272; ++j) {
            const int64_t x = j < 16 ? 6 + 4 * j : 66 + std::min(16 * (j - 16), 4029);
            sat_.push_back({x, w[kSat + j]});
        }
        // Degamma entry i holds the PQ level i/256, the code 4095 i / 256: positions in 1/256.
        for (int i = 0; i < 257; ++i) {
            degamma_.push_back({4095 * i, std::min<int64_t>(w[kDegamma + i], 4095)});
        }
    }

    // The T code of 0.1 lin^1.2 (of 10000 nits) for the HLG scene light lin = (l / 65536)^1.8.
    static int64_t HlgLight(int64_t l) {
        const double v = 65535.0 * std::pow(0.1 * std::pow(l / 65536.0, 2.16), 1.0 / 1.8);
        return std::min<int64_t>(65535, static_cast<int64_t>(std::floor(v + 0.5)));
    }

    // Rounds num / den (den > 0) to nearest, halves up.
    static int64_t Round(int64_t num, int64_t den) {
        const int64_t n = 2 * num + den, d = 2 * den;
        return n >= 0 ? n / d : -((-n + d - 1) / d);
    }

    // The look-up at v as the fraction num / den, unrounded.
    struct Fraction {
        int64_t num, den;
    };
    static Fraction Exact(const Points& p, int64_t v) {
        int last = -1;
        for (size_t k = 0; k < p.size(); ++k) {
            if (p[k].x <= v) {
                last = static_cast<int>(k);
            }
        }
        if (last < 0) {
            return {p.front().y, 1};
        }
        if (last + 1 == static_cast<int>(p.size())) {
            return {p.back().y, 1};
        }
        const Point a = p[last], b = p[last + 1];
        return {a.y * (b.x - a.x) + (b.y - a.y) * (v - a.x), b.x - a.x};
    }
    static int64_t Through(const Points& p, int64_t v) {
        const Fraction f = Exact(p, v);
        return Round(f.num, f.den);
    }

    Pixel operator()(Pixel in) const {
        int64_t e[3], o[3];
        for (int c = 0; c < 3; ++c) {
            e[c] = Through(eotf_, std::min<int64_t>(in[c], 1023));
        }
        const int64_t l = std::max({e[0], e[1], e[2]});
        const Fraction gain = Exact(l < split_ ? fine_ : coarse_, l);
        for (int c = 0; c < 3; ++c) {
            const int64_t t = std::min<int64_t>(65535, Round(e[c] * gain.num, 1024 * gain.den));
            o[c] = Through(oetf_, t);
        }
        // P is a PQ level of P / 4095; the saturation grid counts in 1/4096.
        const int64_t p = Through(oetf_, hlg_ ? HlgLight(l) : l);
        const Fraction s = Exact(sat_, Round(4096 * p, 4095));
        const int64_t yo = 2627 * o[0] + 6780 * o[1] + 593 * o[2];  // Yo * 10000
        Pixel out;
        for (int c = 0; c < 3; ++c) {
            // Yo + s / 1024 (O - Yo), over the denominator 10000 * 1024 * s.den.
            const int64_t v =
                Round(yo * 1024 * s.den + s.num * (o[c] * 10000 - yo), 10000 * 1024 * s.den);
            out[c] =
                static_cast<uint16_t>(Through(degamma_, 256 * std::clamp<int64_t>(v, 0, 4095)));
        }
        return out;
    }

  private:
    static Points Segmented(const uint16_t* header, const uint16_t* lut, int64_t cap,
                            int64_t yMax) {
        const auto times = [](int64_t m, int shift) {
            return m == 0 ? 0 : shift >= 40 ? int64_t{1} << 40 : m << shift;
        };
        Points p;
        for (int k = 0; k <= 256; ++k) {
            int64_t x = cap;
            if (k <= header[16]) {
                x = times(k, header[0]);
            } else {
                for (int s = 1; s < 8; ++s) {
                    if (k <= header[16 + s]) {
                        x = header[8 + s - 1] + times(k - header[16 + s - 1], header[s]);
                        break;
                    }
                }
            }
            p.push_back({std::min(x, cap), std::min<int64_t>(lut[k], yMax)});
        }
        return p;
    }

    Words w_;
    Points eotf_, oetf_, fine_, coarse_, sat_, degamma_;
    int64_t split_ = 0;
    bool hlg_ = false;
};

// Tables that should change nothing: linear EOTF and OETF sampled on either kind of segment
// header, unit gains, unit saturation, a straight degamma ramp.
inline Words IdentityBlock(bool hdrHeaders) {
    Words w(kWords, 0);
    const std::array<uint16_t, 24> sdrEotf = {2,   2,   2,   2,   2,   2,   2,   2,
                                              128, 256, 384, 512, 640, 768, 896, 1023,
                                              32,  64,  96,  128, 160, 192, 224, 256};
    const std::array<uint16_t, 24> hdrEotf = {4,   4,   3,   3,   2,   2,   1,   0,
                                              224, 432, 472, 696, 776, 808, 902, 1023,
                                              14,  27,  32,  60,  80,  88,  135, 256};
    const std::array<uint16_t, 24> sdrOetf = {8,    8,     8,     8,     8,     8,     8,     8,
                                              8192, 16384, 24576, 32768, 40960, 49152, 57344, 65535,
                                              32,   64,    96,    128,   160,   192,   224,   256};
    const std::array<uint16_t, 24> hdrOetf = {0, 3,   4,   5,   6,    7,    8,     9,
                                              3, 371, 515, 899, 1539, 6659, 17411, 65535,
                                              3, 49,  58,  70,  80,   120,  162,   256};
    const auto& eh = hdrHeaders ? hdrEotf : sdrEotf;
    const auto& oh = hdrHeaders ? hdrOetf : sdrOetf;
    std::copy(eh.begin(), eh.end(), w.begin() + kEotfHeader);
    std::copy(oh.begin(), oh.end(), w.begin() + kOetfHeader);
    // The sampled positions, by the header rule, written out for these well-formed headers.
    const auto position = [](const std::array<uint16_t, 24>& h, int k, int cap) {
        int s = 0;
        while (k > h[16 + s]) {
            ++s;
        }
        const int x = s == 0 ? k << h[0] : h[8 + s - 1] + ((k - h[16 + s - 1]) << h[s]);
        return std::min(x, cap);
    };
    for (int k = 0; k <= 256; ++k) {
        w[kEotf + k] = static_cast<uint16_t>(std::lround(position(eh, k, 1023) * 65535.0 / 1023));
        w[kOetf + k] = static_cast<uint16_t>(std::lround(position(oh, k, 65535) * 4095.0 / 65535));
        w[kDegamma + k] = static_cast<uint16_t>(std::lround(k * 4095.0 / 256));
    }
    w[kSplit] = 2017;
    std::fill(w.begin() + kFine, w.begin() + kSat + 272, 1024);
    return w;
}

}  // namespace tavrel_display_test

#endif  // TAVREL_TESTING_DISPLAY_MODEL_H
