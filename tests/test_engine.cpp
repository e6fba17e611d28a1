// Engine spine: construction defaults, status updates and peak clamps, the content peak, VaryFlag,
// and frame processing's register copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "numeric/FixedPoint.h"
#include "tavrel/TavrelAlgo.h"
#include "testing/FrameRecords.h"
#include "testing/LogCapture.h"

namespace {

// The engine owns its kept tables: it is neither copied nor moved.
static_assert(!std::is_copy_constructible<tavrel::TavrelAlgo>::value &&
                  !std::is_copy_assignable<tavrel::TavrelAlgo>::value &&
                  !std::is_move_constructible<tavrel::TavrelAlgo>::value &&
                  !std::is_move_assignable<tavrel::TavrelAlgo>::value,
              "engine copy and move");

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kSignalingNaN = std::numeric_limits<double>::signaling_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Engine, DefaultsAfterConstruction) {
    auto e = std::make_unique<tavrel::TavrelAlgo>();
    EXPECT_EQ(e->maxDisplayLum, 500.0);
    EXPECT_EQ(e->contentType, 1u);
    EXPECT_EQ(e->lastContentType, 1u);
    EXPECT_EQ(e->gtmEnable, 1u);
    EXPECT_EQ(e->gtmUpdate, 1u);
    EXPECT_EQ(e->screenType, 1u);
    EXPECT_EQ(e->frameCount, 0u);
    EXPECT_EQ(e->curMetadata, nullptr);
    EXPECT_EQ(e->workBuffer, nullptr);
    EXPECT_NE(e->reuseCaches, nullptr);
    EXPECT_TRUE(e->tableReuse);
    EXPECT_EQ(e->curveType, 0u);
    EXPECT_EQ(e->minDisplayPqCode, 0u);
    EXPECT_EQ(e->maxDisplayPq, 0.0f);
    EXPECT_EQ(e->curveParams.p, 0.0f);
    EXPECT_EQ(e->toneCurve.curveMode, 0u);
    EXPECT_EQ(e->pqLinearTable[0], 0.0f);
    EXPECT_EQ(e->pqLinearTable[256], 1.0f);
    EXPECT_EQ(e->pqLinearTable[128], static_cast<float>(e->TfPqForward(0.5)));
    for (int i = 1; i < 257; ++i) {
        ASSERT_GT(e->pqLinearTable[i], e->pqLinearTable[i - 1]) << i;
    }
    // The working register block is all zero until Init writes its configuration words.
    hdmd::HdrRegister zero{};
    EXPECT_EQ(std::memcmp(&e->regBlock, &zero, sizeof(zero)), 0);
}

TEST(Engine, InitWritesConfigurationWords) {
    tavrel::TavrelAlgo e;
    e.maxDisplayLum = 1000.0;
    hdmd::ScreenInfo screen{7};
    EXPECT_EQ(e.Init(screen), 0);
    const hdmd::HdrRegister& r = e.regBlock;
    const uint32_t words[] = {r.cfgWord0,  r.cfgWord1,  r.cfgWord2,  r.cfgWord3, r.cfgWord4,
                              r.cfgWord5,  r.cfgWord6,  r.cfgWord8,  r.cfgWord9, r.cfgWord10,
                              r.cfgWord11, r.cfgWord12, r.cfgWord13, r.cfgWord14};
    const uint32_t want[] = {65536, 4096, 1024, 5, 8, 10, 10, 2, 4, 64, 12, 21, 2, 2048};
    for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); ++i) {
        EXPECT_EQ(words[i], want[i]) << i;
    }
    EXPECT_EQ(r.cfgHead, 0u);
    EXPECT_EQ(r.lumaSplit, 0u);
    EXPECT_EQ(e.screenType, 7u);
    EXPECT_EQ(e.maxDisplayLum, 500.0);
}

struct PeakCase {
    uint32_t type;
    double cuva;
    double stat;
    double want;
};

TEST(Engine, CheckHdrStatusClampsTheScreenPeak) {
    const PeakCase cases[] = {
        {0, 5000, 0, 4000},          {0, 100, 0, 203},    {1, 1000, 0, 1000},
        {0, kNaN, 0, 4000},          {1, kInf, 0, 4000},  {0, -kInf, 0, 203},
        {2, 0, 1500, 1200},          {3, 0, 150, 203},    {2, 0, 600, 600},
        {3, 0, kNaN, 1200},          {7, 3000, 900, 500}, {4, 3000, 900, 500},
        {0, kSignalingNaN, 0, 4000}, {2, 0, -kNaN, 1200}, {3, 0, kSignalingNaN, 1200},
    };
    for (const PeakCase& c : cases) {
        tavrel::TavrelAlgo e;
        hdmd::HdrConfigInfo cfg{};
        cfg.contentType = c.type;
        cfg.cuvaMaxDisplayLum = c.cuva;
        cfg.staticMaxDisplayLum = c.stat;
        e.CheckHdrStatus(cfg);
        EXPECT_EQ(e.maxDisplayLum, c.want) << "type " << c.type << " cuva " << c.cuva;
    }
}

TEST(Engine, ContentTypeChangeResetsCountAndTransferTables) {
    tavrel::TavrelAlgo e;
    e.frameCount = 9;
    e.regBlock.eotfLut[3] = 11;
    e.regBlock.oetfHeader.segShift[2] = 5;
    e.regBlock.lumaLutFine[0] = 99;
    hdmd::HdrConfigInfo cfg{};
    cfg.contentType = 1;  // same as the last content type of a new engine
    e.CheckHdrStatus(cfg);
    EXPECT_EQ(e.frameCount, 9u);
    EXPECT_EQ(e.regBlock.eotfLut[3], 11u);
    cfg.contentType = 2;
    e.CheckHdrStatus(cfg);
    EXPECT_EQ(e.frameCount, 0u);
    EXPECT_EQ(e.regBlock.eotfLut[3], 0u);
    EXPECT_EQ(e.regBlock.oetfHeader.segShift[2], 0u);
    EXPECT_EQ(e.regBlock.lumaLutFine[0], 99u);  // only the EOTF and OETF parts are wiped
}

TEST(Engine, InitMaxLumUsesMasteringPeakInRange) {
    tavrel::TavrelAlgo e;
    const struct {
        uint32_t nits;
        uint32_t used;
    } cases[] = {{0, 4000},      {999, 4000},   {1000, 1000},
                 {10000, 10000}, {10001, 4000}, {0xffffffffu, 4000}};
    for (const auto& c : cases) {
        hdmd::StaticMetadata md{};
        md.maxMasteringLum = c.nits;
        e.InitMaxLum(&md);
        EXPECT_EQ(e.masterMaxPq, e.TfPqInverse(c.used * 0.0001)) << c.nits;
    }
    hdmd::StaticMetadata md{};
    md.maxMasteringLum = 10000;
    e.InitMaxLum(&md);
    EXPECT_NEAR(e.masterMaxPq, 1.0, 1e-12);
}

TEST(Engine, VaryFlag) {
    tavrel::TavrelAlgo e;
    for (double avg : {0.0, 0.5, 1.0, 1e9, -1e9, kNaN}) {
        e.avgLum = avg;
        EXPECT_EQ(e.VaryFlag(512, 0), 1) << avg;
    }
    e.avgLum = 0.5;  // r = 512
    EXPECT_EQ(e.VaryFlag(515, 3), 1);
    EXPECT_EQ(e.VaryFlag(514, 3), 0);
    EXPECT_EQ(e.VaryFlag(509, 3), 1);
    EXPECT_EQ(e.VaryFlag(510, 3), 0);
    // The difference never overflows: far-apart values still count as a change.
    e.avgLum = -1e12;  // r saturates at INT_MIN
    EXPECT_EQ(e.VaryFlag(0xffffffffu, 0x7fffffffu), 1);
    e.avgLum = 1e12;  // r saturates at INT_MAX
    EXPECT_EQ(e.VaryFlag(0, 0x7fffffffu), 1);
    EXPECT_EQ(e.VaryFlag(0x7fffffffu, 1), 0);
    // The value is a signed 32-bit number: 3688643420 is -606323876, 606323876 steps from r = 0.
    e.avgLum = 0.0;
    const struct {
        unsigned value;
        unsigned threshold;
        int flag;
    } signedCases[] = {
        {3688643420u, 910502213u, 0}, {3688643420u, 606323876u, 1}, {3688643420u, 606323877u, 0},
        {0xffffffffu, 2u, 0},         {0xffffffffu, 1u, 1},         {0x80000000u, 0x7fffffffu, 1},
    };
    for (const auto& c : signedCases) {
        EXPECT_EQ(e.VaryFlag(c.value, c.threshold), c.flag) << c.value << " " << c.threshold;
    }
}

// Frame processing copies the working block into the caller's record, except the degamma table,
// which it computes straight into the record, and the two spare bytes, which it never writes.
TEST(Process, CopiesWorkingBlockAndKeepsSpareBytes) {
    tavrel::TavrelAlgo e;
    hdmd::ScreenInfo screen{1};
    e.Init(screen);
    e.regBlock.lumaLutFine[5] = 77;
    e.regBlock.lumaLutCoarse[255] = 78;
    e.regBlock.satLut[271] = 79;
    e.regBlock.chromaRatioLut2[255] = 80;
    e.regBlock.degammaLut[3] = 1234;  // never used: the caller's table is computed afresh
    e.regBlock.spare = 0x5555;
    e.regBlock.lumaSplit = 2017;
    e.curveType = 6;
    e.minDisplayPqCode = 12;
    e.curveWord2 = 3;
    e.curveWord3 = 4;
    e.regBlock.curveType = 1;  // the working block's curve words are not what is copied
    tavrel_test::Frame f(7, 1000, 0);
    hdmd::HdrRegister reg;
    std::memset(&reg, 0xab, sizeof(reg));
    ASSERT_EQ(e.Process(f.info, f.calib, f.cfg, reg), 0);

    EXPECT_EQ(reg.spare, 0xababu);
    EXPECT_EQ(reg.lumaLutFine[5], 77u);
    EXPECT_EQ(reg.lumaLutCoarse[255], 78u);
    EXPECT_EQ(reg.satLut[271], 79u);
    EXPECT_EQ(reg.chromaRatioLut2[255], 80u);
    EXPECT_EQ(reg.lumaSplit, 2017u);  // content type 7 keeps the previous value
    EXPECT_EQ(reg.cfgWord14, 2048u);
    EXPECT_EQ(reg.curveType, 6u);
    EXPECT_EQ(reg.minDisplayPqCode, 12u);
    EXPECT_EQ(reg.curveWord2, 3u);
    EXPECT_EQ(reg.curveWord3, 4u);
    // Content type 7 after the engine's initial type 1: the EOTF and OETF parts are zero.
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        ASSERT_EQ(reg.eotfLut[k], 0u);
        ASSERT_EQ(reg.oetfLut[k], 0u);
    }
    EXPECT_EQ(reg.eotfHeader.segIdxEnd[7], 0u);
    // Degamma computed with the 500-nit peak of content types above 4.
    EXPECT_EQ(
        reg.degammaLut[3],
        tavrel::ToEntry(
            std::pow(e.pqLinearTable[3] * 10000.0 / 500.0, 0.45454545454545453) * 4095.0 + 0.5,
            4095));
    // Everything from byte 0x0204 on equals the working block, apart from the curve words.
    hdmd::HdrRegister want = e.regBlock;
    want.curveType = 6;
    want.minDisplayPqCode = 12;
    want.curveWord2 = 3;
    want.curveWord3 = 4;
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&reg) + 0x204,
                          reinterpret_cast<const char*>(&want) + 0x204, sizeof(reg) - 0x204),
              0);
}

TEST(Process, LumaSplitAndFrameCountFollowTheContentType) {
    tavrel::TavrelAlgo e;
    hdmd::HdrRegister reg{};
    const struct {
        uint32_t type;
        uint32_t split;
        uint64_t count;
    } seq[] = {{2, 2017, 1}, {2, 2017, 2}, {4, 0, 1},    {7, 0, 1},    {7, 0, 2},
               {3, 2017, 1}, {9, 2017, 1}, {1, 2017, 1}, {1, 2017, 2}, {0, 2017, 1}};
    for (const auto& s : seq) {
        tavrel_test::Frame f(s.type, 600, 1);
        ASSERT_EQ(e.Process(f.info, f.calib, f.cfg, reg), 0);
        EXPECT_EQ(reg.lumaSplit, s.split) << s.type;
        EXPECT_EQ(e.frameCount, s.count) << s.type;
        EXPECT_EQ(e.lastContentType, s.type);
        EXPECT_EQ(e.contentType, s.type);
        EXPECT_EQ(e.curMetadata, nullptr);
    }
}

TEST(Process, SdrFrameUsesTheFullScaleScreen) {
    tavrel::TavrelAlgo e;
    tavrel_test::Frame f(4, 600, 3);
    f.calib.hdrFlag = 0;
    hdmd::HdrRegister reg{};
    ASSERT_EQ(e.Process(f.info, f.calib, f.cfg, reg), 0);
    EXPECT_EQ(e.maxDisplayLum, 10000.0);
    EXPECT_EQ(reg.lumaSplit, 0u);
    for (int i = 0; i < hdmd::kDegammaSize; ++i) {
        ASSERT_EQ(reg.degammaLut[i], static_cast<int>(i * 4095.0 / 256 + 0.5)) << i;
    }
    EXPECT_EQ(reg.degammaLut[128], 2048u);
    EXPECT_EQ(reg.degammaLut[256], 4095u);
}

}  // namespace
