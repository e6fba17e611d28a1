// The display model library: every kernel against a plain model computed here straight from the
// register words (no expanded tables), on the golden blocks, random and hostile ones; what the
// model promises (identity tables, unit gains, monotone curves, the 12-bit range); kernels and
// thread splits agreeing; the errors of the calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tavrel/display.h"
#include "testing/RegisterBlockFile.h"

namespace {

constexpr int kWords = TAVREL_DISPLAY_REGISTER_BYTES / 2;
constexpr int kDegamma = 0, kSplit = 274, kFine = 294, kCoarse = 358, kSat = 614;
constexpr int kEotfHeader = 1654, kEotf = 1678, kOetfHeader = 1935, kOetf = 1959;

using Words = std::vector<uint16_t>;
using Pixel = std::array<uint16_t, 3>;

struct Tables {
    TavrelDisplayTables* t = tavrel_display_tables_new();
    ~Tables() { tavrel_display_tables_free(t); }
};

std::vector<unsigned char> Bytes(const Words& w) {
    std::vector<unsigned char> b(2 * w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        b[2 * i] = static_cast<unsigned char>(w[i] & 0xff);
        b[2 * i + 1] = static_cast<unsigned char>(w[i] >> 8);
    }
    return b;
}

void Prepare(TavrelDisplayTables* t, const Words& w) {
    const std::vector<unsigned char> b = Bytes(w);
    ASSERT_EQ(tavrel_display_prepare(t, b.data(), b.size()), TAVREL_DISPLAY_OK);
}

Words Golden(const std::string& name) {
    hdmd::HdrRegister reg{};
    EXPECT_TRUE(tavrel_test::ReadRegisterBlock(
        std::string(TAVREL_SOURCE_DIR) + "/tests/golden/" + name + ".hex", reg));
    Words w(kWords);
    std::memcpy(w.data(), &reg, sizeof(reg));
    return w;
}

const char* const kGoldenNames[] = {"cuva_pq_lutmode0",           "cuva_hlg_lutmode0",
                                    "cuva_hlg_lutmode2_after_pq", "hdr10_lutmode0",
                                    "hlg_static_lutmode1",        "sdr_lutmode3"};

// The model written out plainly: every look-up scans its points, the gains stay fractions, every
// code is a rounded fraction. Slow, and independent of the library's expanded tables.
class PlainModel {
  public:
    struct Point {
        int64_t x, y;
    };
    using Points = std::vector<Point>;

    explicit PlainModel(const Words& w) : w_(w) {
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
        for (int i = 0; i < 257; ++i) {
            degamma_.push_back({std::min(16 * i, 4095), std::min<int64_t>(w[kDegamma + i], 4095)});
        }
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
        const Fraction s = Exact(sat_, Through(oetf_, l));
        const int64_t yo = 2627 * o[0] + 6780 * o[1] + 593 * o[2];  // Yo * 10000
        Pixel out;
        for (int c = 0; c < 3; ++c) {
            // Yo + s / 1024 (O - Yo), over the denominator 10000 * 1024 * s.den.
            const int64_t v =
                Round(yo * 1024 * s.den + s.num * (o[c] * 10000 - yo), 10000 * 1024 * s.den);
            out[c] = static_cast<uint16_t>(Through(degamma_, std::clamp<int64_t>(v, 0, 4095)));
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
};

std::vector<int> Kernels() {
    std::vector<int> k;
    for (int id : {TAVREL_DISPLAY_KERNEL_SCALAR, TAVREL_DISPLAY_KERNEL_SSE41,
                   TAVREL_DISPLAY_KERNEL_AVX2, TAVREL_DISPLAY_KERNEL_AUTO}) {
        if (tavrel_display_kernel_available(id)) {
            k.push_back(id);
        }
    }
    return k;
}

std::vector<uint16_t> Render(const TavrelDisplayTables* t, int kernel,
                             const std::vector<uint16_t>& src, size_t width) {
    std::vector<uint16_t> dst(src.size(), 0xbeef);
    EXPECT_EQ(tavrel_display_render_with(t, kernel, src.data(), 3 * width, dst.data(), 3 * width,
                                         width, src.size() / (3 * width)),
              TAVREL_DISPLAY_OK);
    return dst;
}

Words RandomWords(std::mt19937& rng) {
    Words w(kWords);
    for (auto& v : w) {
        v = static_cast<uint16_t>(rng());
    }
    return w;
}

// Blocks meant to break a renderer: extreme and contradictory headers, every split position that
// matters, all-ones tables.
std::vector<Words> HostileBlocks(std::mt19937& rng) {
    std::vector<Words> blocks;
    blocks.push_back(Words(kWords, 0));
    blocks.push_back(Words(kWords, 0xffff));
    Words base = Golden("cuva_pq_lutmode0");
    for (uint32_t split : {0u, 1u, 2016u, 2017u, 2018u, 65535u, 65536u, 0xffffffffu}) {
        Words w = RandomWords(rng);
        w[kSplit] = static_cast<uint16_t>(split & 0xffff);
        w[kSplit + 1] = static_cast<uint16_t>(split >> 16);
        blocks.push_back(w);
    }
    // Headers: huge shifts, index ends falling, repeating or short of 256, input ends beyond the
    // cap, all at once in one header.
    const std::vector<std::array<uint16_t, 24>> headers = {
        {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0, 0, 0, 0,
         0,      0,      0,      0,      0,      0,      0,      0,      0, 0, 0, 256},
        {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, 256, 256, 256},
        {0,   1,   2,     3, 31,  32,  33,  15, 65535, 7,   65535, 3,
         500, 100, 65535, 0, 200, 100, 150, 10, 230,   240, 250,   255},
        {3,    3,    3,    3, 3,  3,  3,  3,   40000, 30000, 20000, 10000,
         5000, 2000, 1000, 0, 30, 60, 90, 120, 150,   180,   210,   240},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7},
    };
    for (const auto& h : headers) {
        Words w = base;
        std::copy(h.begin(), h.end(), w.begin() + kEotfHeader);
        std::copy(h.begin(), h.end(), w.begin() + kOetfHeader);
        for (int k = 0; k <= 256; ++k) {
            w[kEotf + k] = static_cast<uint16_t>(rng());
        }
        blocks.push_back(w);
    }
    return blocks;
}

// Pixels that reach every corner: greys over the whole range, random colours, codes above 1023.
std::vector<uint16_t> TestPixels(std::mt19937& rng, size_t count) {
    std::vector<uint16_t> px(3 * count);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t grey = static_cast<uint16_t>(i * 1023 / (count / 4));
        for (int c = 0; c < 3; ++c) {
            uint16_t v = 0;
            if (i < count / 4) {
                v = grey;
            } else if (i < count - 16) {
                v = static_cast<uint16_t>(rng() % 1024);
            } else {
                v = static_cast<uint16_t>(rng() % 2 ? 0xffff : 1024 + rng() % 64000);
            }
            px[3 * i + c] = v;
        }
    }
    return px;
}

TEST(DisplayModel, EveryKernelMatchesThePlainModel) {
    std::mt19937 rng(22);
    std::vector<std::pair<std::string, Words>> blocks;
    for (const char* name : kGoldenNames) {
        blocks.push_back({name, Golden(name)});
    }
    for (int i = 0; i < 12; ++i) {
        blocks.push_back({"random " + std::to_string(i), RandomWords(rng)});
    }
    int h = 0;
    for (Words& w : HostileBlocks(rng)) {
        blocks.push_back({"hostile " + std::to_string(h++), w});
    }
    Tables t;
    constexpr size_t kWidth = 1237;  // a tail after every vector width
    for (const auto& [name, words] : blocks) {
        SCOPED_TRACE(name);
        Prepare(t.t, words);
        const PlainModel model(words);
        const std::vector<uint16_t> src = TestPixels(rng, kWidth);
        for (int kernel : Kernels()) {
            SCOPED_TRACE(tavrel_display_kernel_name(kernel));
            const std::vector<uint16_t> dst = Render(t.t, kernel, src, kWidth);
            int bad = 0;
            for (size_t i = 0; i < kWidth && bad < 5; ++i) {
                const Pixel in = {src[3 * i], src[3 * i + 1], src[3 * i + 2]};
                const Pixel want = model(in);
                const Pixel got = {dst[3 * i], dst[3 * i + 1], dst[3 * i + 2]};
                for (int c = 0; c < 3; ++c) {
                    EXPECT_LE(got[c], 4095) << "pixel " << i;
                }
                if (got != want) {
                    ++bad;
                    ADD_FAILURE() << "pixel " << i << " (" << in[0] << "," << in[1] << "," << in[2]
                                  << "): " << got[0] << "," << got[1] << "," << got[2] << ", model "
                                  << want[0] << "," << want[1] << "," << want[2];
                }
            }
        }
    }
}

// Tables that should change nothing: linear EOTF and OETF sampled on either kind of segment
// header, unit gains, unit saturation, a straight degamma ramp.
Words IdentityBlock(bool hdrHeaders) {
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
        w[kDegamma + k] = static_cast<uint16_t>(std::min(16 * k, 4095));
    }
    w[kSplit] = 2017;
    std::fill(w.begin() + kFine, w.begin() + kSat + 272, 1024);
    return w;
}

TEST(DisplayModel, IdentityTablesGiveTheInputBack) {
    std::mt19937 rng(5);
    for (bool hdr : {false, true}) {
        SCOPED_TRACE(hdr ? "HDR headers" : "SDR headers");
        Tables t;
        Prepare(t.t, IdentityBlock(hdr));
        std::vector<uint16_t> src(3 * 4096);
        for (size_t i = 0; i < src.size(); ++i) {
            src[i] = static_cast<uint16_t>(i < 3 * 1024 ? i / 3 : rng() % 1024);
        }
        const std::vector<uint16_t> dst = Render(t.t, TAVREL_DISPLAY_KERNEL_AUTO, src, 4096);
        int worst = 0;
        for (size_t i = 0; i < src.size(); ++i) {
            const int want = static_cast<int>(std::lround(src[i] * 4095.0 / 1023));
            worst = std::max(worst, std::abs(dst[i] - want));
        }
        EXPECT_LE(worst, 1);
    }
}

double PqToNits(double e) {
    const double m1 = 0.1593017578125, m2 = 78.84375;
    const double c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double p = std::pow(e, 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// Without tone mapping a PQ signal shows as its own light, clipped at the screen peak, on the
// gamma-2.2 panel scale.
TEST(DisplayModel, UnitGainsGiveThePlainClippingDisplay) {
    struct Case {
        const char* block;
        double peak;
    };
    for (const Case& c : {Case{"hdr10_lutmode0", 600}, Case{"cuva_pq_lutmode0", 600}}) {
        SCOPED_TRACE(c.block);
        Words w = Golden(c.block);
        std::fill(w.begin() + kFine, w.begin() + kSat + 272, 1024);
        Tables t;
        Prepare(t.t, w);
        std::vector<uint16_t> src(3 * 1024);
        for (size_t i = 0; i < src.size(); ++i) {
            src[i] = static_cast<uint16_t>(i / 3);
        }
        const std::vector<uint16_t> dst = Render(t.t, TAVREL_DISPLAY_KERNEL_AUTO, src, 1024);
        for (int code = 0; code < 1024; ++code) {
            const double nits = PqToNits(code / 1023.0);
            const double want = 4095 * std::pow(std::min(1.0, nits / c.peak), 1 / 2.2);
            SCOPED_TRACE(code);
            if (nits >= c.peak * 1.05) {
                EXPECT_EQ(dst[3 * code], 4095);
            } else if (nits > c.peak / 1.05) {
                // The degamma segment across the peak bends the curve.
                EXPECT_NEAR(dst[3 * code], want, 16.0);
            } else {
                EXPECT_NEAR(dst[3 * code], want, 2 + want / 400);
            }
        }
    }
}

// A block with the PQ transfer tables of a real frame and gains from a rising tone curve in
// linear light, out = in / (1 + in / knee), and no saturation change: every grey, and the
// brightest channel of every colour, comes out no darker than at a lower level. (Where a curve is
// nearly flat, as with knees below 0.1 at the top, the gains' resolution of 1/1024 alone makes E x
// gain fall from one table entry to the next, and the output dips by a few codes there.)
TEST(DisplayModel, MonotoneCurvesGiveMonotoneOutput) {
    for (double knee : {0.1, 0.2, 0.5, 1.0}) {
        SCOPED_TRACE(knee);
        Words w = Golden("cuva_pq_lutmode0");
        const auto gain = [knee](double code) {
            const double lin = std::pow(code / 65536, 1.8);
            return static_cast<uint16_t>(
                std::lround(1024 * std::pow(1 / (1 + lin / knee), 1 / 1.8)));
        };
        for (int i = 0; i < 64; ++i) {
            w[kFine + i] = gain(1 + 32 * i);
        }
        for (int i = 0; i < 256; ++i) {
            w[kCoarse + i] = gain(2017 + 256 * i);
        }
        std::fill(w.begin() + kSat, w.begin() + kSat + 272, 1024);
        Tables t;
        Prepare(t.t, w);
        // Greys, and the brightest channel of colours (a dimmer channel may darken as the
        // brightest one rises and takes the gain down).
        const std::array<int, 3> hues[] = {{4, 4, 4}, {4, 2, 1}, {1, 4, 0}, {0, 3, 4}};
        std::vector<uint16_t> src;
        for (const auto& hue : hues) {
            for (int level = 0; level < 1024; ++level) {
                for (int f : hue) {
                    src.push_back(static_cast<uint16_t>(f * (level / 4)));
                }
            }
        }
        const std::vector<uint16_t> dst =
            Render(t.t, TAVREL_DISPLAY_KERNEL_AUTO, src, src.size() / 3);
        int dips = 0;
        for (size_t h = 0; h < std::size(hues); ++h) {
            for (int level = 1; level < 1024; ++level) {
                const size_t i = 3 * (h * 1024 + level);
                for (int c = 0; c < 3; ++c) {
                    if (hues[h][c] < 4) {
                        continue;
                    }
                    if (dst[i + c] < dst[i - 3 + c] && dips++ < 3) {
                        ADD_FAILURE() << "hue " << h << " level " << level << " channel " << c
                                      << ": " << dst[i + c] << " after " << dst[i - 3 + c];
                    }
                }
            }
        }
        EXPECT_EQ(dips, 0);
    }
}

// Rows split over threads, each thread rendering its own band with its own call; strides longer
// than the rows, whose gaps must stay untouched.
TEST(DisplayModel, KernelsAndThreadSplitsGiveTheSameCodes) {
    std::mt19937 rng(8);
    constexpr size_t kWidth = 333, kRows = 61, kSrcStride = 3 * kWidth + 7,
                     kDstStride = 3 * kWidth + 5;
    for (const Words& words :
         {Golden("cuva_pq_lutmode0"), Golden("cuva_hlg_lutmode0"), RandomWords(rng)}) {
        Tables t;
        Prepare(t.t, words);
        std::vector<uint16_t> src(kSrcStride * kRows);
        for (auto& v : src) {
            v = static_cast<uint16_t>(rng() % 1100);
        }
        std::vector<uint16_t> want(kDstStride * kRows, 0x5a5a);
        ASSERT_EQ(tavrel_display_render_with(t.t, TAVREL_DISPLAY_KERNEL_SCALAR, src.data(),
                                             kSrcStride, want.data(), kDstStride, kWidth, kRows),
                  TAVREL_DISPLAY_OK);
        for (size_t y = 0; y < kRows; ++y) {
            for (size_t i = 3 * kWidth; i < kDstStride; ++i) {
                ASSERT_EQ(want[y * kDstStride + i], 0x5a5a);
            }
        }
        for (int kernel : Kernels()) {
            for (size_t threads : {1, 3, 8}) {
                SCOPED_TRACE(std::string(tavrel_display_kernel_name(kernel)) + " " +
                             std::to_string(threads) + " threads");
                std::vector<uint16_t> got(kDstStride * kRows, 0x5a5a);
                std::vector<std::thread> pool;
                for (size_t n = 0; n < threads; ++n) {
                    const size_t y0 = kRows * n / threads, y1 = kRows * (n + 1) / threads;
                    pool.emplace_back([&, y0, y1] {
                        tavrel_display_render_with(t.t, kernel, src.data() + y0 * kSrcStride,
                                                   kSrcStride, got.data() + y0 * kDstStride,
                                                   kDstStride, kWidth, y1 - y0);
                    });
                }
                for (auto& th : pool) {
                    th.join();
                }
                EXPECT_TRUE(got == want);
            }
        }
    }
}

TEST(DisplayApi, ErrorsAndEdges) {
    Tables t;
    const Words w = Golden("hdr10_lutmode0");
    const std::vector<unsigned char> b = Bytes(w);
    EXPECT_EQ(tavrel_display_prepare(nullptr, b.data(), b.size()), TAVREL_DISPLAY_ERR_NULL);
    EXPECT_EQ(tavrel_display_prepare(t.t, nullptr, b.size()), TAVREL_DISPLAY_ERR_NULL);
    EXPECT_EQ(tavrel_display_prepare(t.t, b.data(), b.size() - 1), TAVREL_DISPLAY_ERR_SIZE);
    EXPECT_EQ(tavrel_display_prepare(t.t, b.data(), 0), TAVREL_DISPLAY_ERR_SIZE);

    // New tables render black, and a refused prepare leaves them as they were.
    uint16_t px[6] = {1023, 1023, 1023, 512, 0, 2000};
    uint16_t out[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(tavrel_display_render(t.t, px, 6, out, 6, 2, 1), TAVREL_DISPLAY_OK);
    for (uint16_t v : out) {
        EXPECT_EQ(v, 0);
    }
    // A whole block in the one allowed size, at an odd address.
    std::vector<unsigned char> shifted(b.size() + 1);
    std::memcpy(shifted.data() + 1, b.data(), b.size());
    EXPECT_EQ(tavrel_display_prepare(t.t, shifted.data() + 1, b.size()), TAVREL_DISPLAY_OK);
    EXPECT_EQ(tavrel_display_render(t.t, px, 6, out, 6, 2, 1), TAVREL_DISPLAY_OK);
    EXPECT_EQ(out[0], PlainModel(w)({1023, 1023, 1023})[0]);

    struct Case {
        const char* what;
        const TavrelDisplayTables* tables;
        int kernel;
        const uint16_t* src;
        size_t srcStride;
        uint16_t* dst;
        size_t dstStride, width, rows;
        int result;
    };
    const Case cases[] = {
        {"no tables", nullptr, 0, px, 6, out, 6, 2, 1, TAVREL_DISPLAY_ERR_NULL},
        {"no source", t.t, 0, nullptr, 6, out, 6, 2, 1, TAVREL_DISPLAY_ERR_NULL},
        {"no destination", t.t, 0, px, 6, nullptr, 6, 2, 1, TAVREL_DISPLAY_ERR_NULL},
        {"short source stride", t.t, 0, px, 5, out, 6, 2, 1, TAVREL_DISPLAY_ERR_STRIDE},
        {"short destination stride", t.t, 0, px, 6, out, 3, 2, 1, TAVREL_DISPLAY_ERR_STRIDE},
        {"width times 3 overflows", t.t, 0, px, 6, out, 6, SIZE_MAX / 2, 1,
         TAVREL_DISPLAY_ERR_STRIDE},
        {"unknown kernel", t.t, 9, px, 6, out, 6, 2, 1, TAVREL_DISPLAY_ERR_KERNEL},
        {"negative kernel", t.t, -1, px, 6, out, 6, 2, 1, TAVREL_DISPLAY_ERR_KERNEL},
        {"no rows, no buffers", t.t, 0, nullptr, 0, nullptr, 0, 5, 0, TAVREL_DISPLAY_OK},
        {"no width, no buffers", t.t, 0, nullptr, 0, nullptr, 0, 0, 5, TAVREL_DISPLAY_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavrel_display_render_with(c.tables, c.kernel, c.src, c.srcStride, c.dst,
                                             c.dstStride, c.width, c.rows),
                  c.result)
            << c.what;
    }
    for (int k = -1; k <= 4; ++k) {
        const bool known = k >= 0 && k <= 3;
        EXPECT_EQ(tavrel_display_kernel_name(k) != nullptr, known) << k;
        if (!tavrel_display_kernel_available(k) && known) {
            EXPECT_EQ(tavrel_display_render_with(t.t, k, px, 6, out, 6, 2, 1),
                      TAVREL_DISPLAY_ERR_KERNEL);
        }
    }
    EXPECT_TRUE(tavrel_display_kernel_available(tavrel_display_kernel_auto()));
    EXPECT_EQ(std::string(tavrel_display_version()),
              std::to_string(TAVREL_DISPLAY_VERSION_MAJOR) + "." +
                  std::to_string(TAVREL_DISPLAY_VERSION_MINOR) + "." +
                  std::to_string(TAVREL_DISPLAY_VERSION_PATCH));
    tavrel_display_tables_free(nullptr);
}

}  // namespace
