// Knee curve, luma gain tables and saturation gains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "tavrel/TavrelAlgo.h"

namespace {

using tavrel::TavrelAlgo;

constexpr float kKneeIn[13] = {0.0f,   0.02f,  5.0f,   8.5f,   40.0f,   50.0f,  150.0f,
                               220.0f, 380.0f, 600.0f, 870.0f, 1000.0f, 1200.0f};
constexpr float kRow203[13] = {0.0f,  0.025f, 4.0f,   8.0f,   25.0f,  35.0f, 78.0f,
                               95.0f, 140.0f, 170.0f, 185.0f, 195.0f, 203.0f};
constexpr float kRow600[13] = {0.0f,   0.12f,  12.0f,  22.5f,  58.0f,  80.0f, 180.0f,
                               250.0f, 370.0f, 500.0f, 565.0f, 580.0f, 600.0f};
constexpr float kRow1200[13] = {0.0f,   0.12f,  17.0f,  26.0f,  75.0f,   100.0f, 230.0f,
                                350.0f, 520.0f, 720.0f, 920.0f, 1100.0f, 1200.0f};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Base curve F(L) = a * L + b: with these parameters the evaluator reduces to one fused step.
tavrel::cuva_curve LineCurve(float a, float b) {
    tavrel::cuva_curve c{};
    c.p = 1.0f;
    c.m = 1.0f;
    c.n = 1.0f;
    c.K3 = 1.0f;
    c.a = a;
    c.b = b;
    return c;
}

struct Coefs {
    float a[13] = {}, b[13] = {}, c[13] = {}, d[13] = {};
    TavrelAlgo::HdrKeenParam param() { return {a, b, c, d}; }
};

class LutTest : public ::testing::Test {
  protected:
    std::unique_ptr<TavrelAlgo> e = std::make_unique<TavrelAlgo>();

    void UseEngineState(uint32_t contentType, double peak, const tavrel::cuva_curve& curve) {
        e->contentType = contentType;
        e->maxDisplayLum = peak;
        e->toneCurve = curve;
    }
    // Code on the 16-bit luma scale sampled by entry i of the fine or coarse table.
    static int FineCode(int i) { return 1 + 32 * i; }
    static int CoarseCode(int i) { return 2017 + 256 * i; }
};

// ---------------------------------------------------------------------------------------------
// Knee curve

TEST_F(LutTest, KneeEndsAtZeroAndAtThePeak) {
    for (float peak : {100.0f, 203.0f, 400.0f, 600.0f, 1000.0f, 1200.0f, 2400.0f}) {
        SCOPED_TRACE(peak);
        EXPECT_EQ(e->HdrKneeProc(0.0f, peak), 0.0f);
        for (float in : {1200.0f, 1200.001f, 5000.0f, 1e30f, kInf}) {
            EXPECT_EQ(e->HdrKneeProc(in, peak), peak) << in;
        }
    }
}

TEST_F(LutTest, KneeReproducesTheRowsAtTheirPeaks) {
    std::vector<float> row203(13);
    for (int k = 0; k < 13; ++k) {
        row203[k] = 203.0f * static_cast<float>(kRow203[k] / 203.0);
    }
    row203[12] = 203.0f;
    struct Case {
        float peak;
        const float* row;
    } cases[] = {{203.0f, row203.data()}, {600.0f, kRow600}, {1200.0f, kRow1200}};
    for (const Case& c : cases) {
        for (int k = 0; k < 13; ++k) {
            EXPECT_EQ(e->HdrKneeProc(kKneeIn[k], c.peak), c.row[k]) << c.peak << " knot " << k;
        }
    }
}

TEST_F(LutTest, KneeBlendsTheRowsLinearlyInThePeak) {
    struct Case {
        float peak;
        const float* lower;
        const float* upper;
        double fraction;  // share of the way from the upper row towards the lower one
    } cases[] = {{400.0f, kRow203, kRow600, 200.0 / 397.0},
                 {900.0f, kRow600, kRow1200, 0.5},
                 {1100.0f, kRow600, kRow1200, 100.0 / 600.0}};
    EXPECT_NEAR(cases[0].fraction, 0.504, 0.0005);
    for (const Case& c : cases) {
        for (int k = 1; k < 12; ++k) {
            const double y = e->HdrKneeProc(kKneeIn[k], c.peak);
            if (c.lower[k] == c.upper[k]) {
                EXPECT_EQ(y, c.upper[k]) << c.peak << " knot " << k;
                continue;
            }
            const double share = (y - c.upper[k]) / (c.lower[k] - c.upper[k]);
            EXPECT_NEAR(share, c.fraction, 2e-5) << c.peak << " knot " << k;
        }
    }
}

TEST_F(LutTest, KneeAboveTheTopRowScalesThatRow) {
    for (float peak : {1500.0f, 2400.0f, 10000.0f}) {
        const float scale = peak / 1200.0f;
        for (int k = 0; k < 12; ++k) {
            EXPECT_EQ(e->HdrKneeProc(kKneeIn[k], peak), kRow1200[k] * scale) << peak << " " << k;
        }
        // Between the knots the curve stays a rising knee rather than collapsing to zero.
        EXPECT_GT(e->HdrKneeProc(700.0f, peak), e->HdrKneeProc(600.0f, peak));
    }
}

TEST_F(LutTest, KneeReturnsAPeakThatIsNotAtLeastZero) {
    EXPECT_EQ(e->HdrKneeProc(100.0f, -5.0f), -5.0f);
    EXPECT_TRUE(std::isnan(e->HdrKneeProc(100.0f, kNaN)));
    EXPECT_TRUE(std::isnan(e->HdrKneeProc(0.0f, kNaN)));
}

// Each segment gets a distinct constant term and slope, so the segment chosen is visible.
TEST_F(LutTest, KneeLookupSegmentChoice) {
    Coefs k;
    for (int i = 0; i < 13; ++i) {
        k.a[i] = 10.0f * static_cast<float>(i);
        k.b[i] = 5.0f;
    }
    k.b[12] = 0.0f;
    TavrelAlgo::HdrKeenParam p = k.param();
    for (int i = 0; i < 12; ++i) {
        // On the knot input: t = 0 of the segment starting there.
        EXPECT_EQ(e->HdrKneeLut(kKneeIn[i], 1.0f, p), k.a[i]) << i;
        if (i > 0) {
            // Just below it: the end of the previous segment, t close to 1.
            const float below = std::nextafter(kKneeIn[i], 0.0f);
            EXPECT_NEAR(e->HdrKneeLut(below, 1.0f, p), k.a[i - 1] + 5.0f, 1e-3) << i;
        }
    }
    EXPECT_EQ(e->HdrKneeLut(1200.0f, 1.0f, p), 120.0f);
    // Below the first inner knot (negatives and NaN included) segment 0 is extrapolated.
    EXPECT_EQ(e->HdrKneeLut(-0.02f, 1.0f, p), -5.0f);  // t = -1
    EXPECT_TRUE(std::isnan(e->HdrKneeLut(kNaN, 1.0f, p)));
    // A second argument that is not at least 0 is returned for every input.
    for (float x : {0.0f, 100.0f, 5000.0f}) {
        EXPECT_EQ(e->HdrKneeLut(x, -1.0f, p), -1.0f);
        EXPECT_TRUE(std::isnan(e->HdrKneeLut(x, kNaN, p)));
    }
    EXPECT_EQ(e->HdrKneeLut(100.0f, 0.0f, p), e->HdrKneeLut(100.0f, 1.0f, p));
}

// The fit solves the natural spline on unit spacing: values, slopes and curvatures in t join
// at every inner knot and the end curvatures vanish.
TEST_F(LutTest, SplineFitIsANaturalUnitSpacingSpline) {
    for (const float* row : {kRow203, kRow600, kRow1200}) {
        float knots[13];
        std::memcpy(knots, row, sizeof(knots));
        Coefs k;
        TavrelAlgo::HdrKeenParam p = k.param();
        e->SplineInter(knots, 13, p);
        EXPECT_EQ(k.c[0], 0.0f);
        EXPECT_EQ(k.c[12], 0.0f);
        EXPECT_EQ(k.b[12], 0.0f);
        EXPECT_EQ(k.d[12], 0.0f);
        const float tol = row[12] * 2e-6f;
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(k.a[i], row[i]);
            EXPECT_NEAR(k.a[i] + k.b[i] + k.c[i] + k.d[i], row[i + 1], tol) << i;
            if (i < 11) {
                EXPECT_NEAR(k.b[i] + 2 * k.c[i] + 3 * k.d[i], k.b[i + 1], tol) << i;
            }
            EXPECT_NEAR(k.c[i] + 3 * k.d[i], k.c[i + 1], tol) << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Static-metadata curve in the PQ domain

TEST_F(LutTest, StaticCurveStaircaseAndKneeSides) {
    for (double peak : {203.0, 600.0, 1000.0, 1200.0}) {
        SCOPED_TRACE(peak);
        UseEngineState(2, peak, {});
        const double peakPq = e->TfPqInverse(peak * 0.0001);
        EXPECT_EQ(e->CalcCurveHDR(25.0f / 32.0f), static_cast<float>(peakPq));
        EXPECT_EQ(e->CalcCurveHDR(1.0f), static_cast<float>(std::fma(7.0, 0.0013, peakPq)));
        EXPECT_EQ(e->CalcCurveHDR(0.99f), static_cast<float>(std::fma(6.0, 0.0013, peakPq)));
        // 24/32 is about 983 nits, on the knee side.
        const float nits = static_cast<float>(e->TfPqForward(0.75) * 10000.0);
        EXPECT_NEAR(nits, 983.0, 1.0);
        const float knee = e->HdrKneeProc(nits, static_cast<float>(peak));
        EXPECT_EQ(e->CalcCurveHDR(0.75f), static_cast<float>(e->TfPqInverse(knee * 0.0001)));
        EXPECT_EQ(e->CalcCurveHDR(0.0f), static_cast<float>(e->TfPqInverse(0.0)));
    }
}

TEST_F(LutTest, StaticCurvePiecewiseLinearForm) {
    UseEngineState(3, 600.0, {});
    // On a node the node value itself; between nodes the straight line.
    for (int k : {0, 5, 24, 25, 31}) {
        double pq = k / 32.0;
        double out = -1.0;
        e->CalcLumaLutHDR10(&pq, &out);
        EXPECT_EQ(out, static_cast<double>(e->CalcCurveHDR(static_cast<float>(pq)))) << k;
    }
    double pq = 0.999;
    double out = -1.0;
    e->CalcLumaLutHDR10(&pq, &out);
    const float y31 = e->CalcCurveHDR(31.0f / 32.0f);
    const float y32 = e->CalcCurveHDR(1.0f);
    const double share = (0.999 - 31.0 / 32.0) * 32.0;
    EXPECT_NEAR(out, y31 + share * (y32 - y31), 1e-6);
    EXPECT_GT(out, y31);
    EXPECT_LT(out, y32);
    for (double top : {1.0, 1.5}) {
        out = -1.0;
        e->CalcLumaLutHDR10(&top, &out);
        EXPECT_EQ(out, -1.0) << top;
    }
}

// ---------------------------------------------------------------------------------------------
// HDR luma gain tables

TEST_F(LutTest, LumaFineAndCoarseShareCode2017) {
    for (uint32_t type : {0u, 1u, 2u, 3u}) {
        UseEngineState(type, 600.0, LineCurve(0.7f, 0.01f));
        e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, 64);
        e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, 256);
        EXPECT_EQ(e->regBlock.lumaLutFine[63], e->regBlock.lumaLutCoarse[0]) << type;
        EXPECT_NE(e->regBlock.lumaLutFine[63], 1024) << type;  // a real gain, not a default
    }
}

// With the identity curve every gain is 1 up to full scale; above code 65536 the PQ input is
// clipped at 1, so the gain becomes 65536 / code.
TEST_F(LutTest, LumaIdentityCurveGivesUnitGainThenFallsAboveFullScale) {
    UseEngineState(0, 1000.0, LineCurve(1.0f, 0.0f));
    e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, 64);
    e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, 256);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(e->regBlock.lumaLutFine[i], 1024) << i;
    }
    for (int i = 0; i < 249; ++i) {
        EXPECT_EQ(e->regBlock.lumaLutCoarse[i], 1024) << i;
    }
    for (int i = 249; i < 256; ++i) {
        EXPECT_GT(CoarseCode(i), 65536);
        const int expected = static_cast<int>(65536.0 / CoarseCode(i) * 1024.0 + 0.5);
        EXPECT_EQ(e->regBlock.lumaLutCoarse[i], expected) << i;
    }
    EXPECT_EQ(e->regBlock.lumaLutCoarse[255], 997);
}

// The HLG adjustment raises the signal's light to 1.2 and scales it by 0.1 before the curve, but
// the gain divides by the light before that adjustment: with the identity curve the gain is
// (0.1 lin^0.2)^(1/1.8), not 1.
TEST_F(LutTest, LumaHlgGainIsRelativeToTheUnadjustedLight) {
    UseEngineState(1, 1000.0, LineCurve(1.0f, 0.0f));
    e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, 64);
    e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, 256);
    auto expected = [](int code) {
        const double lin = std::pow(std::fmin(code / 65536.0, 1.0), 1.8);
        return 1024.0 * std::pow(0.1 * std::pow(lin, 0.2), 1.0 / 1.8);
    };
    for (int i = 0; i < 64; i += 9) {
        EXPECT_NEAR(e->regBlock.lumaLutFine[i], expected(FineCode(i)), 1.0) << i;
    }
    for (int i = 0; i < 249; i += 31) {
        EXPECT_NEAR(e->regBlock.lumaLutCoarse[i], expected(CoarseCode(i)), 1.0) << i;
    }
}

TEST_F(LutTest, LumaGainLimits) {
    // A curve stuck at full scale: gains of 4 and more end at 4095, smaller ones follow 1/x.
    UseEngineState(0, 1000.0, LineCurve(0.0f, 1.0f));
    e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, 64);
    e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, 256);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(e->regBlock.lumaLutFine[i], 4095) << i;
    }
    for (int i = 0; i < 256; ++i) {
        const double gain = 65536.0 / CoarseCode(i);
        if (gain >= 4.0) {
            EXPECT_EQ(e->regBlock.lumaLutCoarse[i], 4095) << i;
        } else {
            EXPECT_NEAR(e->regBlock.lumaLutCoarse[i], gain * 1024.0, 1.0) << i;
        }
    }
    EXPECT_EQ(e->regBlock.lumaLutCoarse[56], 4095);  // gain 4.03
    EXPECT_EQ(e->regBlock.lumaLutCoarse[57], 4041);  // gain 3.95
    // A curve at black: every gain is 0.
    UseEngineState(0, 1000.0, LineCurve(0.0f, 0.0f));
    e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(e->regBlock.lumaLutCoarse[i], 0) << i;
    }
}

// For PQ static-metadata content the clipped input takes the top of the staircase, the display
// peak's PQ code + 0.0091, so the gains above code 65536 keep falling.
TEST_F(LutTest, LumaStaticContentAboveFullScale) {
    UseEngineState(2, 600.0, {});
    e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, 256);
    const double top = static_cast<float>(std::fma(7.0, 0.0013, e->TfPqInverse(0.06)));
    const double topLin = e->TfPqForward(top);
    for (int i = 249; i < 256; ++i) {
        const double lin = std::pow(CoarseCode(i) / 65536.0, 1.8);
        const double gain = std::pow(topLin / lin, 1.0 / 1.8);
        EXPECT_EQ(e->regBlock.lumaLutCoarse[i], static_cast<int>(gain * 1024.0 + 0.5)) << i;
        EXPECT_LE(e->regBlock.lumaLutCoarse[i], e->regBlock.lumaLutCoarse[i - 1]) << i;
    }
    EXPECT_LT(e->regBlock.lumaLutCoarse[255], e->regBlock.lumaLutCoarse[249]);
}

TEST_F(LutTest, LumaBuildersIgnoreOtherSizes) {
    UseEngineState(2, 600.0, LineCurve(1.0f, 0.0f));
    for (int i = 0; i < 64; ++i) {
        e->regBlock.lumaLutFine[i] = static_cast<uint16_t>(7 * i + 1);
    }
    for (int i = 0; i < 256; ++i) {
        e->regBlock.lumaLutCoarse[i] = static_cast<uint16_t>(3 * i + 2);
    }
    const hdmd::HdrRegister before = e->regBlock;
    for (int size : {0, 1, 63, 65, 128, 255, 257, -64}) {
        e->CalcLumaLutCuva(1.0 / 65536.0, 1024.0, size);
        e->CalcLumaLutSDR(1024.0, size);
    }
    EXPECT_EQ(std::memcmp(&before, &e->regBlock, sizeof(before)), 0);
}

// ---------------------------------------------------------------------------------------------
// SDR gain table

TEST_F(LutTest, SdrGainTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;                 // first bytes of the content table
        std::vector<std::pair<int, int>> expected;  // (input level, entry)
    };
    std::vector<uint8_t> identity(128);
    std::vector<std::pair<int, int>> unit;
    for (int k = 0; k < 128; ++k) {
        identity[k] = static_cast<uint8_t>(2 * k + 1);
    }
    for (int n = 1; n < 256; ++n) {
        unit.push_back({n, 1024});
    }
    unit.push_back({0, 0});
    const Case cases[] = {
        {"identity", identity, unit},
        {"gain above 4 is limited to 4096", {255}, {{0, 0}, {1, 4096}, {2, 4096}, {3, 0}}},
        {"even levels average their neighbours", {0, 3}, {{1, 0}, {2, 768}, {3, 1024}}},
        {"all zero", {}, {{0, 0}, {1, 0}, {2, 0}, {128, 0}, {255, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(e->sdrTable, 0, sizeof(e->sdrTable));
        std::copy(c.bytes.begin(), c.bytes.end(), e->sdrTable);
        e->sdrTable[128] = 200;  // beyond the 128 bytes the table reads
        e->CalcLumaLutSDR(1024.0, 64);
        e->CalcLumaLutSDR(1024.0, 256);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(e->regBlock.lumaLutFine[i], 1024) << i;
        }
        for (const auto& [n, entry] : c.expected) {
            EXPECT_EQ(e->regBlock.lumaLutCoarse[n], entry) << "level " << n;
        }
    }
    // The fine table is gain 1 whatever the scale.
    e->CalcLumaLutSDR(2048.0, 64);
    EXPECT_EQ(e->regBlock.lumaLutFine[10], 1024);
}

// ---------------------------------------------------------------------------------------------
// Saturation gain

tavrel::CuvaMetadata SatMeta(uint32_t flag, uint32_t num, uint32_t gain0, uint32_t gain1) {
    tavrel::CuvaMetadata m{};
    m.color_saturation_mapping_flag = flag;
    m.color_saturation_num = num;
    m.color_saturation_gain[0] = gain0;
    m.color_saturation_gain[1] = gain1;
    return m;
}

TEST_F(LutTest, SaturationGainSwitchesAndClamp) {
    struct Case {
        const char* name;
        tavrel::CuvaMetadata meta;
        float slope;      // the tone curve is slope * L
        double expected;  // gain, within single-precision rounding
    } cases[] = {
        {"mapping off", SatMeta(0, 2, 128, 0), 0.9f, 1.0},
        {"gain0 0: exponent 0", SatMeta(1, 1, 0, 0), 0.5f, 1.0},
        {"gain0 128: the ratio itself", SatMeta(1, 1, 128, 0), 0.9f, 0.9},
        {"gain0 64: square root", SatMeta(1, 1, 64, 0), 0.81f, 0.9},
        {"gain0 255", SatMeta(1, 1, 255, 0), 0.95f, std::pow(0.95, 255.0 / 128.0)},
        {"floor 0.8", SatMeta(1, 1, 128, 0), 0.5f, 0.8},
        {"ceiling 1", SatMeta(1, 1, 128, 0), 1.5f, 1.0},
        {"one gain: the second is not consulted", SatMeta(1, 1, 128, 255), 0.9f, 0.9},
        {"second gain 3 keeps the mapping", SatMeta(1, 2, 128, 3), 0.9f, 0.9},
        {"second gain 4 switches it off", SatMeta(1, 2, 128, 4), 0.9f, 1.0},
        {"second gain 0xFC with 7 gains", SatMeta(1, 7, 128, 0xFC), 0.9f, 1.0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseEngineState(0, 1000.0, LineCurve(c.slope, 0.0f));
        for (float pq : {6.0f / 4096.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
            const float s = e->ModifySaturation(pq, 0.75f, &c.meta);
            EXPECT_NEAR(s, c.expected, 2e-7) << pq;
            EXPECT_EQ(s, e->ModifySaturation(pq, -3.0f, &c.meta));  // second argument unused
        }
    }
    EXPECT_EQ(e->ModifySaturation(0.5f, 0.75f, nullptr), 1.0f);
}

// Static-metadata content takes the knee/staircase curve directly: above 25/32 the tone-mapped
// level stays near the display peak's code, so the gain falls to the floor.
TEST_F(LutTest, SaturationForStaticContentFollowsTheStaircase) {
    UseEngineState(2, 600.0, LineCurve(1.0f, 0.0f));
    tavrel::CuvaMetadata m = SatMeta(1, 1, 128, 0);
    const float pq = 25.0f / 32.0f;
    const double ratio = e->CalcCurveHDR(pq) / pq;
    EXPECT_LT(ratio, 1.0);
    EXPECT_GT(ratio, 0.8);
    EXPECT_NEAR(e->ModifySaturation(pq, 0.0f, &m), ratio, 1e-7);
    EXPECT_EQ(e->ModifySaturation(1.0f, 0.0f, &m), 0.8f);
    EXPECT_EQ(e->GetB(0.0f, 1.0f, &m, nullptr), 0.8f);
}

// GetB is the same gain without the metadata switches, on the curve it is given.
TEST_F(LutTest, GetBIgnoresTheSwitchesAndUsesTheGivenCurve) {
    UseEngineState(0, 1000.0, LineCurve(1.0f, 0.0f));  // the engine's own curve would give 1
    tavrel::cuva_curve given = LineCurve(0.9f, 0.0f);
    for (tavrel::CuvaMetadata m : {SatMeta(0, 0, 128, 0), SatMeta(1, 2, 128, 255)}) {
        EXPECT_NEAR(e->GetB(123.0f, 0.5f, &m, &given), 0.9, 2e-7);
        EXPECT_EQ(e->GetB(0.0f, 0.5f, &m, &given), e->GetB(-1.0f, 0.5f, &m, &given));
    }
    tavrel::CuvaMetadata m = SatMeta(1, 1, 128, 0);
    EXPECT_EQ(e->GetB(0.0f, 0.5f, &m, nullptr), 1.0f);  // no record given: the engine's curve
}

// Through the frame build: the table samples 16 fine levels 6..66 and 256 coarse levels
// 66..4082 then 4095; entries on a shared level are equal.
TEST_F(LutTest, SaturationTableThroughTheFrameBuild) {
    hdmd::HdrCalibParam calib{};
    calib.lutMode = 2;  // the curve is taken as it stands
    auto build = [&](float slope, float offset, tavrel::CuvaMetadata m) {
        const tavrel::cuva_curve c = LineCurve(slope, offset);
        std::memcpy(&e->curveParams, &c, sizeof(e->curveParams));
        e->toneCurve = c;
        e->contentType = 0;
        e->CalcLutCuva(m, calib);
    };
    const uint16_t* sat = e->regBlock.satLut;
    build(0.9f, 0.0f, SatMeta(0, 0, 128, 0));
    for (int j = 0; j < 272; ++j) {
        ASSERT_EQ(sat[j], 1024) << j;
    }
    build(0.9f, 0.0f, SatMeta(1, 1, 128, 0));
    for (int j = 0; j < 272; ++j) {
        ASSERT_EQ(sat[j], 922) << j;  // 0.9 * 1024 + 0.5
    }
    // A curve whose ratio to the input rises with the level: 0.9 - 0.0001 / L.
    build(0.9f, -0.0001f, SatMeta(1, 1, 128, 0));
    EXPECT_EQ(sat[0], 852);       // level 6: 0.9 - 0.0001 * 4096 / 6
    EXPECT_EQ(sat[15], sat[16]);  // level 66 in both parts
    for (int j = 252; j < 256; ++j) {
        EXPECT_EQ(sat[16 + j], sat[16 + 251]) << j;  // 4082 and 4095 round alike here
    }
    for (int j = 1; j < 272; ++j) {
        EXPECT_GE(sat[j], sat[j - 1]) << j;
        EXPECT_LE(sat[j], 922) << j;
    }
    // A curve steep near the top tells the last levels apart: 200 L - 199.1 is at the 0.8 floor
    // at 4082/4096 and 0.851/0.99976 at 4095/4096 (it would be 0.9 at 4096/4096).
    build(200.0f, -199.1f, SatMeta(1, 1, 128, 0));
    const double top = 4095.0 / 4096.0;
    EXPECT_EQ(sat[16 + 251], 819);
    for (int j = 252; j < 256; ++j) {
        EXPECT_NEAR(sat[16 + j], (200.0 * top - 199.1) / top * 1024.0, 1.5) << j;
    }
}

}  // namespace
