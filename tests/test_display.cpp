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

#include "display_internal.h"
#include "tavrel/display.h"
#include "testing/DisplayModel.h"
#include "testing/RegisterBlockFile.h"

namespace {

using namespace tavrel_display_test;

struct Tables {
    TavrelDisplayTables* t = tavrel_display_tables_new();
    ~Tables() { tavrel_display_tables_free(t); }
};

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
    struct Block {
        std::string name;
        Words words;
        int signal;
    };
    std::vector<Block> blocks;
    for (const char* name : kGoldenNames) {
        blocks.push_back({name, Golden(name), TAVREL_DISPLAY_SIGNAL_PQ});
    }
    blocks.push_back(
        {"cuva_hlg_lutmode0 as HLG", Golden("cuva_hlg_lutmode0"), TAVREL_DISPLAY_SIGNAL_HLG});
    for (int i = 0; i < 12; ++i) {
        blocks.push_back({"random " + std::to_string(i), RandomWords(rng),
                          i % 3 ? TAVREL_DISPLAY_SIGNAL_PQ : TAVREL_DISPLAY_SIGNAL_HLG});
    }
    int h = 0;
    for (Words& w : HostileBlocks(rng)) {
        blocks.push_back({"hostile " + std::to_string(h), w,
                          h++ % 2 ? TAVREL_DISPLAY_SIGNAL_PQ : TAVREL_DISPLAY_SIGNAL_HLG});
    }
    Tables t;
    constexpr size_t kWidth = 1237;  // a tail after every vector width
    for (const auto& [name, words, signal] : blocks) {
        SCOPED_TRACE(name);
        const std::vector<unsigned char> bytes = Bytes(words);
        ASSERT_EQ(tavrel_display_prepare_signal(t.t, bytes.data(), bytes.size(), signal),
                  TAVREL_DISPLAY_OK);
        const PlainModel model(words, signal == TAVREL_DISPLAY_SIGNAL_HLG);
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

// With an HLG signal the saturation gain is read at the PQ code of the light the gain tables show
// the pixel as: 0.1 x (scene light)^1.2 of 10000 nits. Greys keep their codes (O' = O whatever s
// is); colours differ from the PQ reading where the saturation table varies.
TEST(DisplayModel, HlgSignalReadsSaturationAtTheDisplayLight) {
    const Words w = Golden("cuva_hlg_lutmode0");
    const std::vector<unsigned char> b = Bytes(w);
    Tables pq, hlg;
    ASSERT_EQ(tavrel_display_prepare_signal(pq.t, b.data(), b.size(), TAVREL_DISPLAY_SIGNAL_PQ),
              TAVREL_DISPLAY_OK);
    ASSERT_EQ(tavrel_display_prepare_signal(hlg.t, b.data(), b.size(), TAVREL_DISPLAY_SIGNAL_HLG),
              TAVREL_DISPLAY_OK);
    // The level of the look-up against the PQ code computed here in double precision.
    for (int l = 256; l < 65536; l += 97) {
        const double light = 0.1 * std::pow(std::pow(l / 65536.0, 1.8), 1.2);
        const double m1 = 0.1593017578125, m2 = 78.84375;
        const double y = std::pow(light, m1);
        const double pq = std::pow((0.8359375 + 18.8515625 * y) / (1 + 18.6875 * y), m2);
        const int level = hlg.t->oetf[hlg.t->hlgLight[l]];
        EXPECT_NEAR(level, pq * 4095, 2.0) << l;
    }
    std::vector<uint16_t> src;
    for (int v = 0; v < 1024; v += 8) {
        for (uint16_t c : {static_cast<uint16_t>(v), static_cast<uint16_t>(v),
                           static_cast<uint16_t>(v), static_cast<uint16_t>(v),
                           static_cast<uint16_t>(v / 3), static_cast<uint16_t>(v / 5)}) {
            src.push_back(c);
        }
    }
    const size_t width = src.size() / 3;
    const std::vector<uint16_t> a = Render(pq.t, TAVREL_DISPLAY_KERNEL_AUTO, src, width);
    const std::vector<uint16_t> c = Render(hlg.t, TAVREL_DISPLAY_KERNEL_AUTO, src, width);
    int colourDiffers = 0;
    for (size_t i = 0; i < width; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            if (i % 2 == 0) {
                EXPECT_EQ(a[3 * i + ch], c[3 * i + ch]) << "grey " << i;
            } else {
                colourDiffers += a[3 * i + ch] != c[3 * i + ch];
            }
        }
    }
    EXPECT_GT(colourDiffers, 20);
    EXPECT_EQ(tavrel_display_prepare_signal(hlg.t, b.data(), b.size(), 2),
              TAVREL_DISPLAY_ERR_SIGNAL);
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
