// Global tone-mapping refresh: the refresh check, the statistics and their defaults, the blend of
// the measured level, both curve parameter sets with their fit, the refresh tables, and their way
// through a frame to the caller.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "tavrel/TavrelAlgo.h"
#include "testing/FrameRecords.h"
#include "testing/LogCapture.h"

namespace {

using tavrel::TavrelAlgo;
using tavrel_test::LogCapture;

constexpr double kInvU16 = 1.0 / 65535.0;

hdmd::StaticMetadata Md(uint32_t maxMastering, uint16_t maxCll, uint16_t maxFall) {
    hdmd::StaticMetadata md{};
    md.maxMasteringLum = maxMastering;
    md.maxCll = maxCll;
    md.maxFall = maxFall;
    return md;
}

hdmd::HdrCalibParam Calib(uint32_t lutMode, uint32_t gtmStrength = 0, uint32_t refreshMode = 0) {
    hdmd::HdrCalibParam c{};
    c.lutMode = lutMode;
    c.gtmStrength = gtmStrength;
    c.refreshMode = refreshMode;
    c.hdrFlag = 1;
    return c;
}

// The refresh curve as the engine holds it: a * base(q) + b, kept in [minDisplayPq, maxDisplayPq].
double Curve(const TavrelAlgo& e, double q) {
    const double p = e.curveParams.p;
    const double base = std::pow(q * p / ((p - 1.0) * q + 1.0), e.curveParams.m);
    const double y = e.curveParams.a * base + e.curveParams.b;
    return std::fmin(std::fmax(y, e.minDisplayPq), e.maxDisplayPq);
}

// ---------------------------------------------------------------------------------------------
// Refresh check

TEST(RefreshCheck, RequestKindsAndConditionWords) {
    struct Case {
        uint32_t refreshMode, gtmEnable, gtmUpdate, gtmStrength;
        int expected;
    };
    const Case cases[] = {
        {2, 1, 0, 0, 1}, {2, 7, 0, 0, 1}, {2, 0, 1, 1, 0},  // kind 2: any enable word
        {1, 1, 1, 0, 1}, {1, 1, 0, 0, 0}, {1, 2, 1, 0, 0},  // kind 1: both words exactly 1 ...
        {1, 2, 0, 1, 1}, {1, 0, 1, 1, 0},                   // ... or a strength and an enable
        {0, 1, 1, 1, 0}, {3, 1, 1, 1, 0},                   // other kinds are refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "refreshMode " << c.refreshMode << " enable " << c.gtmEnable << " update "
                     << c.gtmUpdate << " strength " << c.gtmStrength);
        auto e = std::make_unique<TavrelAlgo>();
        e->gtmEnable = c.gtmEnable;
        e->gtmUpdate = c.gtmUpdate;
        hdmd::HdrCalibParam calib = Calib(0, c.gtmStrength, c.refreshMode);
        LogCapture log;
        EXPECT_EQ(e->CheckRefreshLut(calib), c.expected);
        if (c.expected == 1) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].text, "[CheckRefreshLut]: HDR refresh error\n");
            EXPECT_EQ(log.lines()[0].level, 6);
            EXPECT_EQ(log.lines()[0].tag, "HDF_LOG_TAG");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Statistics

TEST(RefreshStatistics, MetadataAndDefaults) {
    struct Case {
        uint32_t maxMastering;
        uint16_t maxCll, maxFall;
        double maxLum;  // before normalisation
        uint32_t cll;
        double avgLum;  // before normalisation
        const char* log;
    };
    const Case cases[] = {
        {1000, 1000, 10, 4000, 1000, 10, nullptr},  // 1000 nits is not trusted
        {1001, 1001, 51, 1001, 1001, 51, nullptr},  // 20 * 51 >= 1001 keeps the peak
        {1001, 1001, 50, 4000, 1001, 50, nullptr},  // 20 * 50 < 1001
        {2000, 300, 400, 2000, 1000, 500,
         "[InitRefreshLut]: Static Metadata Error, use default setting."},
        {2000, 0, 0, 4000, 1000, 500,
         "[InitRefreshLut]: Lose static metadata, use default setting."},
        {9000, 0, 0, 4000, 1000, 500,
         "[InitRefreshLut]: Lose static metadata, use default setting."},
    };
    for (const Case& c : cases) {
        for (uint32_t lutMode : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "mastering " << c.maxMastering << " cll " << c.maxCll
                                            << " fall " << c.maxFall << " lutMode " << lutMode);
            auto e = std::make_unique<TavrelAlgo>();
            e->varLum = 3.0;
            hdmd::HdrCalibParam calib = Calib(lutMode);
            LogCapture log;
            // avgMode 2 skips the blend, so the statistics are those of the metadata alone.
            EXPECT_EQ(e->InitRefreshLut(Md(c.maxMastering, c.maxCll, c.maxFall), 700, 2, calib),
                      0.0);
            const double scale = lutMode <= 1 ? kInvU16 : 1.0;
            EXPECT_DOUBLE_EQ(e->maxLum, c.maxLum * scale);
            EXPECT_DOUBLE_EQ(e->avgLum, c.avgLum * scale);
            EXPECT_EQ(e->varLum, 0.0);
            EXPECT_EQ(e->maxCll, c.cll);
            if (c.log == nullptr) {
                EXPECT_TRUE(log.lines().empty());
            } else {
                ASSERT_EQ(log.lines().size(), 1u);
                EXPECT_EQ(log.lines()[0].text, c.log);
                EXPECT_EQ(log.lines()[0].level, 4);
                EXPECT_EQ(log.lines()[0].tag, "HDF_LOG_TAG");
            }
        }
    }
}

// The blended level against the closed form of the weight: h = tanh(t * K * ln 2) / 2.
TEST(RefreshStatistics, BlendOfTheMeasuredLevel) {
    struct Case {
        uint16_t maxFall;
        unsigned avgLevel;
    };
    const Case cases[] = {{1000, 0}, {1000, 512}, {30000, 100}, {0, 1023}, {65535, 1}, {200, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fall " << c.maxFall << " level " << c.avgLevel);
        auto e = std::make_unique<TavrelAlgo>();
        hdmd::HdrCalibParam calib = Calib(0);
        const hdmd::StaticMetadata md = Md(4000, 65535, c.maxFall);
        e->InitRefreshLut(md, 700, 2, calib);
        const double a0 = e->avgLum;
        const double r = c.avgLevel / 1023.0;
        const double d = e->InitRefreshLut(md, c.avgLevel, 1, calib);
        EXPECT_NEAR(d, c.avgLevel == 0 ? 0.02 * a0 : std::fabs(r - a0), 1e-15);
        const double w =
            0.5 + 0.5 * std::tanh((8.0 * d - 2.0) * 1.4329594072761063 * std::log(2.0));
        EXPECT_NEAR(e->avgLum, (1.0 - w) * a0 + w * r, 1e-13);
    }
    // avgLevel 0: the level of the metadata keeps almost all its weight.
    auto e = std::make_unique<TavrelAlgo>();
    hdmd::HdrCalibParam calib = Calib(1);
    e->InitRefreshLut(Md(4000, 65535, 6553), 0, 0, calib);
    EXPECT_NEAR(e->avgLum / (6553 * kInvU16), 0.982, 0.002);
}

// A level difference that overflows the weight's exponentials: the weight of the measured level
// reaches 1 instead of turning into NaN.
TEST(RefreshStatistics, LargeLevelDifferenceGivesFullWeight) {
    struct Case {
        uint32_t lutMode;
        uint16_t maxCll, maxFall;
        unsigned avgLevel;
    };
    const Case cases[] = {
        {2, 0, 0, 512},               // un-normalised default level 500
        {3, 400, 400, 1},             // un-normalised metadata level
        {0, 1000, 100, 4000000000u},  // a measured level far beyond the 10-bit range
        {1, 1000, 100, UINT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lutMode " << c.lutMode << " level " << c.avgLevel);
        auto e = std::make_unique<TavrelAlgo>();
        hdmd::HdrCalibParam calib = Calib(c.lutMode);
        const double d = e->InitRefreshLut(Md(4000, c.maxCll, c.maxFall), c.avgLevel, 0, calib);
        EXPECT_GT(d, 90.0);
        EXPECT_EQ(e->avgLum, c.avgLevel * 0.0009775171065493646);
    }
    // The full refresh then picks the top of each range instead of NaN parameters.
    auto e = std::make_unique<TavrelAlgo>();
    hdmd::HdrCalibParam calib = Calib(1);
    e->RefreshLut(Md(4000, 1000, 100), UINT_MAX, 0, calib);
    EXPECT_EQ(e->curveParams.p, 3.5f);
    EXPECT_EQ(e->ratioExp, 0.2);
    EXPECT_TRUE(std::isfinite(e->curveParams.a));
}

TEST(RefreshStatistics, InputLimitBands) {
    struct Case {
        double level, maxLum, limit;
        double levelOut, gtmInMaxPq;
    };
    // Bands (low, high, top) = (0.2, 0.5, 0.8).
    const Case cases[] = {
        {0.1, 1.0, 1.0, 0.1, 0.2},     // at or below low: low, even above the limit
        {0.2, 1.0, 0.1, 0.1, 0.2},     // limited level, still the low band
        {0.3, 1.0, 1.0, 0.3, 0.5},     // (low, high]: high
        {0.5, 1.0, 0.45, 0.45, 0.45},  // ... limited
        {0.6, 1.0, 1.0, 0.6, 0.8},     // above high: top
        {0.9, 0.7, 0.75, 0.7, 0.75},   // ... limited, level limited by maxLum
        {0.9, 0.4, 1.0, 0.4, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "level " << c.level << " maxLum " << c.maxLum << " limit " << c.limit);
        auto e = std::make_unique<TavrelAlgo>();
        e->maxLum = c.maxLum;
        e->minSourcePq = 0.25f;
        double level = c.level;
        e->CalcInputLum(&level, c.limit, 0.2, 0.5, 0.8);
        EXPECT_EQ(level, c.levelOut);
        EXPECT_EQ(e->gtmInMaxPq, c.gtmInMaxPq);
        EXPECT_EQ(e->minSourcePq, 0.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// Curve parameter sets

// The fixed 500-nit set: shape parameters by level (avgMode 2 keeps the level at maxFall/65535).
TEST(RefreshSetA, ShapeByLevel) {
    struct Case {
        uint16_t maxFall;
        float p;
        double ratioExp, chromaExp, tolerance;
    };
    const Case cases[] = {
        {100, 4.0f, -0.2, 0.2, 0},        // level <= 0.1
        {6553, 4.0f, -0.2, 0.2, 0},       // 0.09999 still the low end
        {45000, 3.5f, 0.2, -0.3, 0},      // level > 0.6
        {22937, 3.75f, 0.0, 0.15, 1e-5},  // level close to 0.35
        // Mid level, exact: 4.1 - level narrowed to single, level * 0.8 - 0.28 fused, and
        // 0.5 - level * 1.0000000000000002 fused; unfused or with a factor of 1 these differ.
        {20480, 3.78749514f, -0.029996185244525839, 0.1874952315556572, 0},
        // (0.1, 0.3]: chromaExp still 0.2 while p and ratioExp move.
        {13107, 3.9000001f, -0.12000000000000001, 0.2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fall " << c.maxFall);
        auto e = std::make_unique<TavrelAlgo>();
        hdmd::HdrCalibParam calib = Calib(1);
        e->RefreshLut(Md(60000, 65535, c.maxFall), 0, 2, calib);
        EXPECT_NEAR(e->curveParams.p, c.p, c.tolerance);
        EXPECT_NEAR(e->ratioExp, c.ratioExp, c.tolerance);
        EXPECT_NEAR(e->chromaExp, c.chromaExp, c.tolerance);
        EXPECT_EQ(e->curveParams.m, 2.4f);
    }
}

TEST(RefreshSetA, RangesAndFit) {
    struct Case {
        uint32_t maxMastering;
        uint16_t maxCll, maxFall;
        unsigned avgLevel, avgMode;
        double gtmInMaxPq;
    };
    const double cll4000 = TavrelAlgo().TfPqInverse(0.4);
    const Case cases[] = {
        {4000, 1000, 100, 0, 2, 0.774728},      // low level
        {60000, 60000, 55000, 0, 2, 0.851638},  // level 0.839
        {60000, 60000, 58000, 0, 2, 0.92345},   // level 0.885
        {60000, 4000, 3000, 1023, 0, cll4000},  // level above the content light level
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fall " << c.maxFall);
        auto e = std::make_unique<TavrelAlgo>();
        hdmd::HdrCalibParam calib = Calib(1);
        e->RefreshLut(Md(c.maxMastering, c.maxCll, c.maxFall), c.avgLevel, c.avgMode, calib);
        EXPECT_EQ(e->gtmInMaxPq, c.gtmInMaxPq);
        EXPECT_EQ(e->minSourcePq, 0.0f);
        EXPECT_EQ(e->maxDisplayPq, static_cast<float>(e->TfPqInverse(0.05)));
        EXPECT_EQ(e->minDisplayPq, static_cast<float>(e->TfPqInverse(8e-08)));
        EXPECT_EQ(e->blackLevel, 0.0008);
        EXPECT_EQ(e->curveType, 4);
        EXPECT_EQ(e->curveParams.b, e->minDisplayPq);
        // The input ceiling lands on the 500-nit peak.
        EXPECT_NEAR(e->curveParams.a * std::pow(e->gtmInMaxPq * e->curveParams.p /
                                                    ((e->curveParams.p - 1) * e->gtmInMaxPq + 1),
                                                e->curveParams.m) +
                        e->curveParams.b,
                    e->maxDisplayPq, 1e-6);
        // 0.0008 nits is PQ code 0.00556: 91.1 units of 1/16384.
        EXPECT_EQ(e->minDisplayPqCode,
                  static_cast<uint16_t>(static_cast<double>(e->minDisplayPq * 16384.0f) + 0.5));
        EXPECT_EQ(e->minDisplayPqCode, 91);
    }
}

// The display's own range: shape by screen and strength.
TEST(RefreshSetB, ShapeByScreenAndStrength) {
    struct Case {
        uint32_t screenType, gtmStrength;
        uint16_t maxFall;
        float p, m;
    };
    const Case cases[] = {
        {1, 0, 100, 4.0f, 2.4f},
        {1, 1, 100, 4.0f, 2.0f},
        {1, 2, 100, 4.0f, 1.33f},
        {1, 3, 40000, 4.0f, 2.4f},
        {0, 0, 100, 31.0f, 18.0f},
        {0, 1, 100, 31.0f, 15.0f},
        {2, 2, 100, 31.0f, 10.0f},
        {0, 5, 40000, 32.0f, 18.0f},
        // (0.1, 0.5]: 30.75 + 2.5 * level fused, narrowed to single.
        {0, 0, 20000, 31.5129509f, 18.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "screen " << c.screenType << " strength "
                                        << c.gtmStrength << " fall " << c.maxFall);
        auto e = std::make_unique<TavrelAlgo>();
        e->screenType = c.screenType;
        hdmd::HdrCalibParam calib = Calib(0, c.gtmStrength);
        e->RefreshLut(Md(60000, 65535, c.maxFall), 0, 2, calib);
        EXPECT_EQ(e->curveParams.p, c.p);
        EXPECT_EQ(e->curveParams.m, c.m);
        EXPECT_EQ(e->ratioExp, 0.2);
        EXPECT_EQ(e->chromaExp, -0.3);
    }
}

TEST(RefreshSetB, RangesAndFit) {
    for (double peak : {203.0, 500.0, 1000.0, 4000.0}) {
        for (uint32_t screenType : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "peak " << peak << " screen " << screenType);
            auto e = std::make_unique<TavrelAlgo>();
            e->screenType = screenType;
            e->maxDisplayLum = peak;
            e->blackLevel = 0.5;
            hdmd::HdrCalibParam calib = Calib(0);
            e->RefreshLut(Md(4000, 1000, 100), 300, 0, calib);
            const float top = static_cast<float>(e->TfPqInverse(peak * 0.0001));
            EXPECT_EQ(e->maxDisplayPq, top);
            EXPECT_EQ(e->maxSourcePq, top);
            // Zero light is not PQ code 0, but it rounds to register code 0.
            EXPECT_EQ(e->minDisplayPq, static_cast<float>(e->TfPqInverse(0.0)));
            EXPECT_GT(e->minDisplayPq, 0.0f);
            EXPECT_EQ(e->minDisplayPqCode, 0);
            EXPECT_EQ(e->blackLevel, 0.0);
            EXPECT_EQ(e->curveType, 6);
            EXPECT_EQ(e->curveParams.b, e->minDisplayPq);
            EXPECT_EQ(e->gtmInMaxPq, e->TfPqInverse(0.1));  // low level: the 1000-nit code
            // The display peak maps onto itself.
            EXPECT_NEAR(Curve(*e, top), top, 1e-6);
        }
    }
}

// The fitted gain to the bit: set A's base in double, set B's products in single precision (in
// double throughout, each of the set B values would come out one or two units higher).
TEST(RefreshFit, GainBits) {
    struct Case {
        uint32_t lutMode, screenType, gtmStrength;
        double peak;
        float a;
    };
    const Case cases[] = {
        {1, 1, 0, 500, 0x1.9695bap-1f},   // p 4, m 2.4 onto 500 nits from PQ 0.774728
        {0, 0, 0, 1000, 0x1.d1c976p-1f},  // p 31, m 18
        {0, 1, 2, 500, 0x1.9286fap-1f},   // p 4, m 1.33
        {0, 0, 1, 4000, 0x1.e6d9dp-1f},   // p 31, m 15
        {0, 1, 0, 203, 0x1.bac8a8p-1f},   // p 4, m 2.4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lutMode " << c.lutMode << " screen " << c.screenType
                                        << " strength " << c.gtmStrength << " peak " << c.peak);
        auto e = std::make_unique<TavrelAlgo>();
        e->screenType = c.screenType;
        e->maxDisplayLum = c.peak;
        hdmd::HdrCalibParam calib = Calib(c.lutMode, c.gtmStrength);
        e->RefreshLut(Md(4000, 1000, 100), 0, 2, calib);
        EXPECT_EQ(e->curveParams.a, c.a);
        EXPECT_EQ(e->curveParams.b, e->minDisplayPq);
    }
}

// Statistics only: the curve members are cleared and nothing else moves.
TEST(RefreshLutMode, AboveOneClearsTheCurveAndKeepsTables) {
    for (uint32_t lutMode : {2u, 3u, 9u}) {
        SCOPED_TRACE(testing::Message() << "lutMode " << lutMode);
        auto e = std::make_unique<TavrelAlgo>();
        e->curveParams = {};
        e->curveParams.p = 5;
        e->curveParams.m = 6;
        e->curveParams.a = 7;
        e->curveParams.b = 8;
        e->curveParams.n = 9;
        e->maxDisplayPq = 0.5f;
        e->minDisplayPq = 0.1f;
        e->minSourcePq = 0.2f;
        e->maxSourcePq = 0.7f;
        e->gtmInMaxPq = 0.9;
        e->chromaExp = 0.3;
        e->ratioExp = 0.4;
        e->blackLevel = 0.6;
        e->curveType = 3;
        e->minDisplayPqCode = 44;
        std::memset(&e->regBlock, 0x5a, sizeof(e->regBlock));
        hdmd::HdrRegister before = e->regBlock;
        hdmd::HdrCalibParam calib = Calib(lutMode, 1, 2);
        e->RefreshLut(Md(4000, 1000, 100), 512, 0, calib);
        EXPECT_EQ(e->curveParams.p, 0.0f);
        EXPECT_EQ(e->curveParams.m, 0.0f);
        EXPECT_EQ(e->curveParams.a, 0.0f);
        EXPECT_EQ(e->curveParams.b, 0.0f);
        EXPECT_EQ(e->maxDisplayPq, 0.0f);
        EXPECT_EQ(e->minDisplayPq, 0.0f);
        EXPECT_EQ(e->minSourcePq, 0.0f);
        EXPECT_EQ(e->gtmInMaxPq, 0.0);
        EXPECT_EQ(e->chromaExp, 0.0);
        EXPECT_EQ(e->ratioExp, 0.0);
        // Not part of the refresh curve: left alone.
        EXPECT_EQ(e->curveParams.n, 9.0f);
        EXPECT_EQ(e->maxSourcePq, 0.7f);
        EXPECT_EQ(e->blackLevel, 0.6);
        EXPECT_EQ(e->curveType, 3);
        EXPECT_EQ(e->minDisplayPqCode, 44);
        EXPECT_EQ(std::memcmp(&e->regBlock, &before, sizeof(before)), 0);
        EXPECT_TRUE(std::isfinite(e->avgLum));
    }
}

// ---------------------------------------------------------------------------------------------
// Refresh tables

TEST(RefreshTables, ChromaRatioEntries) {
    struct Case {
        double power;
        int type;
        uint16_t first;
    };
    const Case cases[] = {
        {-0.2, 1, 8192},   // (1/1024)^-0.2 * 2048 + 0.5 = 8192.5
        {-0.05, 0, 2896},  // a quarter of -0.2
        {-0.3, 2, 16383},  // 16384.5, clamped
        {0.2, 1, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "power " << c.power << " type " << c.type);
        auto e = std::make_unique<TavrelAlgo>();
        e->CalcChromaRatioLut(1.0 / 1024.0, c.power, 256, c.type);
        const uint16_t* tables[] = {e->regBlock.chromaRatioLut0, e->regBlock.chromaRatioLut1,
                                    e->regBlock.chromaRatioLut2};
        EXPECT_EQ(tables[c.type][0], c.first);
        EXPECT_EQ(tables[c.type][255],
                  static_cast<uint16_t>(std::pow(1021.0 / 1024, c.power) * 2048 + 0.5));
        for (int t = 0; t < 3; ++t) {
            if (t != c.type) {
                EXPECT_EQ(tables[t][0], 0) << "table " << t;
            }
        }
    }
    auto e = std::make_unique<TavrelAlgo>();
    e->CalcChromaRatioLut(1.0 / 1024.0, 0.0, 256, 1);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(e->regBlock.chromaRatioLut1[i], 2048) << i;
    }
}

TEST(RefreshTables, ChromaRatioCountAndType) {
    auto e = std::make_unique<TavrelAlgo>();
    std::memset(&e->regBlock, 0x33, sizeof(e->regBlock));
    const hdmd::HdrRegister before = e->regBlock;
    e->CalcChromaRatioLut(1.0 / 1024.0, -0.2, 0, 0);
    e->CalcChromaRatioLut(1.0 / 1024.0, -0.2, -5, 1);
    e->CalcChromaRatioLut(1.0 / 1024.0, -0.2, 256, 3);
    e->CalcChromaRatioLut(1.0 / 1024.0, -0.2, 256, -1);
    EXPECT_EQ(std::memcmp(&e->regBlock, &before, sizeof(before)), 0);

    // A partial count fills only the leading entries; an oversized one stops at the table end.
    e->CalcChromaRatioLut(1.0 / 1024.0, -0.2, 3, 0);
    EXPECT_EQ(e->regBlock.chromaRatioLut0[0], 8192);
    EXPECT_NE(e->regBlock.chromaRatioLut0[2], 0x3333);
    EXPECT_EQ(e->regBlock.chromaRatioLut0[3], 0x3333);
    e->CalcChromaRatioLut(1.0 / 1024.0, -0.2, 300, 2);
    EXPECT_EQ(std::memcmp(&e->regBlock.eotfHeader, &before.eotfHeader, sizeof(before.eotfHeader)),
              0);
    e->CalcChromaRatioLut(1.0 / 1024.0, -0.2, 100000, 2);
    EXPECT_EQ(e->regBlock.chromaRatioLut2[0], 8192);
    EXPECT_NE(e->regBlock.chromaRatioLut2[255], 0x3333);
    EXPECT_EQ(std::memcmp(&e->regBlock.eotfHeader, &before.eotfHeader, sizeof(before.eotfHeader)),
              0);
}

// An identity curve over the whole range: every luma gain is exactly 1, stored at the scale of
// each table; chromaExp 0 makes every saturation gain 1.
TEST(RefreshTables, UnitGains) {
    auto e = std::make_unique<TavrelAlgo>();
    e->curveParams.p = 1.0f;
    e->curveParams.m = 1.0f;
    e->curveParams.a = 1.0f;
    e->curveParams.b = 0.0f;
    e->minDisplayPq = 0.0f;
    e->maxDisplayPq = 1.0f;
    e->minSourcePq = 0.0f;
    e->gtmInMaxPq = 1.0;
    e->chromaExp = 0.0;
    e->ratioExp = 0.0;
    hdmd::HdrCalibParam calib = Calib(0);
    e->CalcGtmLut(calib);
    for (int i = 0; i < hdmd::kLumaFineSize; ++i) {
        EXPECT_EQ(e->regBlock.lumaLutFine[i], 1024) << i;
    }
    for (int i = 0; i < hdmd::kLumaCoarseSize; ++i) {
        EXPECT_EQ(e->regBlock.lumaLutCoarse[i], 2048) << i;
    }
    for (int i = 0; i < hdmd::kSatSize; ++i) {
        EXPECT_EQ(e->regBlock.satLut[i], 1024) << i;
    }
    for (int i = 0; i < hdmd::kChromaRatioSize; ++i) {
        EXPECT_EQ(e->regBlock.chromaRatioLut0[i], 2048) << i;
    }
    EXPECT_EQ(e->CalcLumaRatio(0.5, 1024.0), 1024);
    EXPECT_EQ(e->CalcLumaRatio(0.5, 4096.0), 4095);  // clamped

    // Another curve with chromaExp 0 still gives gain 1 everywhere.
    e->curveParams.p = 4.0f;
    e->curveParams.m = 2.4f;
    e->curveParams.a = 0.7f;
    e->CalcChromaLut(1.0 / 4096.0, 16);
    e->CalcChromaLut(1.0 / 4096.0, 256);
    for (int i = 0; i < hdmd::kSatSize; ++i) {
        EXPECT_EQ(e->regBlock.satLut[i], 1024) << i;
    }
}

// Crossed limits: the output ceiling wins over the floor, and the luma input ceiling over the
// input floor.
TEST(RefreshTables, ClampOrder) {
    auto e = std::make_unique<TavrelAlgo>();
    e->curveParams.p = 1.0f;
    e->curveParams.m = 1.0f;
    e->curveParams.a = 1.0f;
    e->minDisplayPq = 0.6f;
    e->maxDisplayPq = 0.4f;
    e->chromaExp = 1.0;
    EXPECT_EQ(e->CalcChromaRatio(0.5), 819);  // 0.4 / 0.5 * 1024 + 0.5

    // Identity output: the gain is F(qc)/qc in linear light with qc = the input ceiling 0.3.
    e->minDisplayPq = 0.0f;
    e->maxDisplayPq = 1.0f;
    e->curveParams.a = 0.5f;
    e->minSourcePq = 0.5f;
    e->gtmInMaxPq = 0.3;
    const double gain = std::pow(e->TfPqForward(0.15) / e->TfPqForward(0.3), 0.5555555555555556);
    EXPECT_EQ(e->CalcLumaRatio(0.9, 1024.0), static_cast<int>(gain * 1024.0 + 0.5));
    EXPECT_EQ(e->CalcLumaRatio(0.01, 1024.0), e->CalcLumaRatio(0.9, 1024.0));
}

TEST(RefreshTables, SizesAndModesThatBuildNothing) {
    auto e = std::make_unique<TavrelAlgo>();
    hdmd::HdrCalibParam calib = Calib(1);
    e->RefreshLut(Md(4000, 1000, 100), 300, 0, calib);
    std::memset(&e->regBlock, 0x44, sizeof(e->regBlock));
    const hdmd::HdrRegister before = e->regBlock;
    e->CalcLumaLut(1.0 / 65536, 1024, 63);
    e->CalcLumaLut(1.0 / 65536, 1024, 272);
    e->CalcChromaLut(1.0 / 4096, 0);
    e->CalcChromaLut(1.0 / 4096, 272);
    for (uint32_t lutMode : {2u, 3u, 100u}) {
        hdmd::HdrCalibParam keep = Calib(lutMode);
        e->CalcGtmLut(keep);
    }
    EXPECT_EQ(std::memcmp(&e->regBlock, &before, sizeof(before)), 0);
}

// Set A at a low level: ratioExp -0.2, so tables 0 and 2 (a quarter of it) and table 1 differ;
// the refreshed curve yields the gain tables at their scales.
TEST(RefreshTables, BuiltByRefresh) {
    auto e = std::make_unique<TavrelAlgo>();
    hdmd::HdrCalibParam calib = Calib(1);
    e->RefreshLut(Md(4000, 1000, 100), 0, 0, calib);
    ASSERT_EQ(e->ratioExp, -0.2);
    EXPECT_EQ(e->regBlock.chromaRatioLut1[0], 8192);
    EXPECT_EQ(e->regBlock.chromaRatioLut0[0], 2896);
    EXPECT_EQ(std::memcmp(e->regBlock.chromaRatioLut0, e->regBlock.chromaRatioLut2,
                          sizeof(e->regBlock.chromaRatioLut0)),
              0);
    // Fine and coarse luma tables share code 2017, sampled at scales 1024 and 2048.
    EXPECT_EQ(e->regBlock.lumaLutFine[63], e->CalcLumaRatio(2017.0 / 65536, 1024.0));
    EXPECT_EQ(e->regBlock.lumaLutCoarse[0], e->CalcLumaRatio(2017.0 / 65536, 2048.0));
    EXPECT_NEAR(e->regBlock.lumaLutCoarse[0], 2 * e->regBlock.lumaLutFine[63], 1);
    // Saturation: fine entry 15 and coarse entry 0 sample 66/4096; the last four sample 4095.
    EXPECT_EQ(e->regBlock.satLut[15], e->regBlock.satLut[16]);
    EXPECT_EQ(e->regBlock.satLut[16], e->CalcChromaRatio(66.0 / 4096));
    for (int i = 268; i < 272; ++i) {
        EXPECT_EQ(e->regBlock.satLut[i], e->CalcChromaRatio(4095.0 / 4096)) << i;
    }
}

// The tables are built stage by stage over all their samples; every entry must still be the
// single-sample form at that sample, for both parameter sets and every strength and screen.
TEST(RefreshTables, EntriesEqualTheirSingleSampleForms) {
    std::mt19937 rng(7);
    auto e = std::make_unique<TavrelAlgo>();
    for (int round = 0; round < 60; ++round) {
        e->screenType = rng() % 2;
        e->maxDisplayLum = 203.0 + rng() % 1000;
        hdmd::HdrCalibParam calib = Calib(rng() % 2, rng() % 3, 1);
        const uint16_t fall = static_cast<uint16_t>(rng() % 2000);
        e->RefreshLut(Md(rng() % 12000, static_cast<uint16_t>(fall + rng() % 4000), fall),
                      rng() % 1024, rng() % 3, calib);
        const hdmd::HdrRegister& r = e->regBlock;
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(r.lumaLutFine[i], e->CalcLumaRatio((1 + 32 * i) / 65536.0, 1024.0)) << i;
        }
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(r.lumaLutCoarse[i], e->CalcLumaRatio((2017 + 256 * i) / 65536.0, 2048.0))
                << i;
        }
        for (int i = 0; i < 272; ++i) {
            const int level = i < 16 ? 6 + 4 * i : std::min(16 * (i - 16), 4029) + 66;
            ASSERT_EQ(r.satLut[i], e->CalcChromaRatio(level / 4096.0)) << i;
        }
    }
}

// Random static metadata, levels and screens: every table within its limits and free of
// NaN-derived entries, the refresh curve non-decreasing, samples above the input ceiling sharing
// one gain.
TEST(RefreshTables, PropertySweep) {
    std::mt19937 rng(20261222);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    for (int iter = 0; iter < 400; ++iter) {
        auto e = std::make_unique<TavrelAlgo>();
        e->screenType = pick(0, 2);
        e->maxDisplayLum = 203.0 + pick(0, 3797);
        const uint32_t mastering = pick(0, 3) == 0 ? pick(0, 100000) : pick(0, 12000);
        const auto maxCll = static_cast<uint16_t>(pick(0, 3) == 0 ? pick(0, 65535) : pick(0, 5000));
        const auto maxFall =
            static_cast<uint16_t>(pick(0, 3) == 0 ? pick(0, 65535) : pick(0, 1500));
        const unsigned avgLevel = pick(0, 7) == 0 ? pick(0, UINT_MAX) : pick(0, 1023);
        const unsigned avgMode = pick(0, 2);
        hdmd::HdrCalibParam calib = Calib(pick(0, 1), pick(0, 3));
        SCOPED_TRACE(testing::Message()
                     << "iter " << iter << " mastering " << mastering << " cll " << maxCll
                     << " fall " << maxFall << " level " << avgLevel << " mode " << avgMode
                     << " lutMode " << calib.lutMode << " strength " << calib.gtmStrength
                     << " screen " << e->screenType << " peak " << e->maxDisplayLum);
        e->RefreshLut(Md(mastering, maxCll, maxFall), avgLevel, avgMode, calib);

        for (double v :
             {e->avgLum, e->gtmInMaxPq, e->chromaExp, e->ratioExp,
              static_cast<double>(e->curveParams.p), static_cast<double>(e->curveParams.m),
              static_cast<double>(e->curveParams.a), static_cast<double>(e->curveParams.b)}) {
            ASSERT_TRUE(std::isfinite(v));
        }
        ASSERT_GT(e->curveParams.a, 0.0f);
        double prev = Curve(*e, 0.0);
        for (int k = 1; k <= 1024; ++k) {
            const double y = Curve(*e, k / 1024.0);
            ASSERT_GE(y, prev) << "q " << k << "/1024";
            prev = y;
        }
        const hdmd::HdrRegister& r = e->regBlock;
        for (uint16_t v : r.lumaLutFine) {
            ASSERT_LE(v, 4095);
        }
        for (uint16_t v : r.lumaLutCoarse) {
            ASSERT_LE(v, 4095);
        }
        // A NaN ends as 0; saturation gains and ratios are positive for every finite curve.
        for (uint16_t v : r.satLut) {
            ASSERT_GE(v, 1);
            ASSERT_LE(v, 4095);
        }
        for (const uint16_t* t : {r.chromaRatioLut0, r.chromaRatioLut1, r.chromaRatioLut2}) {
            for (int i = 0; i < hdmd::kChromaRatioSize; ++i) {
                ASSERT_GE(t[i], 1);
                ASSERT_LE(t[i], 16383);
            }
        }
        // Coarse samples whose PQ code is at or above the input ceiling share its gain.
        int clamped = -1;
        for (int i = 0; i < hdmd::kLumaCoarseSize; ++i) {
            const double x = (2017.0 + 256.0 * i) / 65536.0;
            if (e->TfPqInverse(std::pow(x, 1.8)) >= e->gtmInMaxPq) {
                if (clamped < 0) {
                    clamped = r.lumaLutCoarse[i];
                }
                ASSERT_EQ(r.lumaLutCoarse[i], clamped) << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Through a frame

// A frame copies what it did not rebuild from the working register block: the chroma ratio tables
// always, the luma tables when it keeps them (lutMode 2, or a content type above 4), the
// saturation table only when it builds no tables at all.
TEST(RefreshThroughFrame, RefreshedTablesReachTheCaller) {
    auto e = std::make_unique<TavrelAlgo>();
    hdmd::ScreenInfo screen{1};
    e->Init(screen);
    hdmd::HdrCalibParam calib = Calib(1, 0, 2);
    ASSERT_EQ(e->CheckRefreshLut(calib), 1);
    e->RefreshLut(Md(4000, 1000, 300), 400, 0, calib);
    const hdmd::HdrRegister refreshed = e->regBlock;
    const uint16_t curveType = e->curveType;
    const uint16_t code = e->minDisplayPqCode;
    ASSERT_EQ(curveType, 4);

    auto same = [](const uint16_t* a, const uint16_t* b, size_t n) {
        return std::memcmp(a, b, n * sizeof(uint16_t)) == 0;
    };
    auto ratiosKept = [&](const hdmd::HdrRegister& out) {
        return same(out.chromaRatioLut0, refreshed.chromaRatioLut0, 256) &&
               same(out.chromaRatioLut1, refreshed.chromaRatioLut1, 256) &&
               same(out.chromaRatioLut2, refreshed.chromaRatioLut2, 256);
    };
    auto lumaKept = [&](const hdmd::HdrRegister& out) {
        return same(out.lumaLutFine, refreshed.lumaLutFine, 64) &&
               same(out.lumaLutCoarse, refreshed.lumaLutCoarse, 256);
    };

    {
        tavrel_test::Frame f(7, 1000, 0);  // no table is rebuilt
        hdmd::HdrRegister out{};
        e->Process(f.info, f.calib, f.cfg, out);
        EXPECT_TRUE(ratiosKept(out));
        EXPECT_TRUE(lumaKept(out));
        EXPECT_TRUE(same(out.satLut, refreshed.satLut, hdmd::kSatSize));
        EXPECT_EQ(out.curveType, curveType);
        EXPECT_EQ(out.minDisplayPqCode, code);
    }
    {
        tavrel_test::Frame f(2, 1000, 2);  // keeps the luma tables, rebuilds saturation
        hdmd::HdrRegister out{};
        e->Process(f.info, f.calib, f.cfg, out);
        EXPECT_TRUE(ratiosKept(out));
        EXPECT_TRUE(lumaKept(out));
        EXPECT_TRUE(same(out.satLut, e->regBlock.satLut, hdmd::kSatSize));
        EXPECT_FALSE(same(out.satLut, refreshed.satLut, hdmd::kSatSize));
        EXPECT_EQ(out.curveType, curveType);
        EXPECT_EQ(out.minDisplayPqCode, code);
        EXPECT_EQ(e->ratioExp, 0.0);  // the frame build resets the refresh exponents
        EXPECT_EQ(e->chromaExp, 0.0);
    }
    {
        tavrel_test::Frame f(2, 1000, 1);  // rebuilds the luma tables
        hdmd::HdrRegister out{};
        e->Process(f.info, f.calib, f.cfg, out);
        EXPECT_TRUE(ratiosKept(out));
        EXPECT_TRUE(same(out.lumaLutFine, e->regBlock.lumaLutFine, 64));
        EXPECT_TRUE(same(out.lumaLutCoarse, e->regBlock.lumaLutCoarse, 256));
        EXPECT_FALSE(lumaKept(out));
    }
}

}  // namespace
