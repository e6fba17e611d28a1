// Whole frames: the table build by lutMode, golden register blocks, and a sweep over random
// metadata and screen peaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tavrel/TavrelAlgo.h"
#include "testing/BitWriter.h"
#include "testing/FrameRecords.h"
#include "testing/LogCapture.h"
#include "testing/RegisterBlockFile.h"

namespace {

using tavrel::CuvaMetadata;
using tavrel::TavrelAlgo;
using tavrel_test::Frame;

constexpr int kWords = sizeof(hdmd::HdrRegister) / 2;

std::vector<uint8_t> Encode(const CuvaMetadata& m) {
    return tavrel_test::WriteCuvaMetadata(m).bytes();
}

// Metadata of the golden CUVA frames: statistics of a scene brighter than the screens, one
// parameter set with base parameters and one spline segment, saturation mapping with two gains.
CuvaMetadata SceneA() {
    CuvaMetadata m{};
    m.system_start_code = 1;
    m.minimum_maxrgb = 40;
    m.average_maxrgb = 2500;
    m.variance_maxrgb = 1000;
    m.maximum_maxrgb = 4000;
    m.tone_mapping_mode = 1;
    m.tone_mapping_param_num = 1;
    m.targeted_system_display_maximum_luminance[0] = 3080;
    m.Base_flag[0] = 1;
    m.mp[0] = 5000;
    m.mm[0] = 24;
    m.ma[0] = 800;
    m.mb[0] = 10;
    m.mn[0] = 10;
    m.K1[0] = 1;
    m.K2[0] = 1;
    m.K3[0] = 1;
    m.Deltamode[0] = 0;
    m.Delta[0] = 0;
    m.P3Spline_flag[0] = 1;
    m.P3Spline_num[0] = 1;
    m.P3Spline_TH_mode[0][0] = 1;
    m.P3Spline_TH[0][0][0] = 300;
    m.P3Spline_TH[0][0][1] = 200;
    m.P3Spline_TH[0][0][2] = 200;
    m.P3Spline_Strength[0][0] = 100;
    m.color_saturation_mapping_flag = 1;
    m.color_saturation_num = 2;
    m.color_saturation_gain[0] = 128;
    m.color_saturation_gain[1] = 3;
    return m;
}

// A darker scene carrying statistics and saturation gains only.
CuvaMetadata SceneB() {
    CuvaMetadata m{};
    m.system_start_code = 1;
    m.minimum_maxrgb = 0;
    m.average_maxrgb = 900;
    m.variance_maxrgb = 300;
    m.maximum_maxrgb = 3000;
    m.color_saturation_mapping_flag = 1;
    m.color_saturation_num = 1;
    m.color_saturation_gain[0] = 200;
    return m;
}

// A gamma-like SDR content table: output level for input level 2k + 1.
std::vector<uint8_t> SdrCurve() {
    std::vector<uint8_t> t(128);
    for (int k = 0; k < 128; ++k) {
        t[k] = static_cast<uint8_t>(std::lround(255.0 * std::pow((2 * k + 1) / 255.0, 0.8)));
    }
    return t;
}

class FrameTest : public ::testing::Test {
  protected:
    std::unique_ptr<TavrelAlgo> e = std::make_unique<TavrelAlgo>();

    void SetUp() override {
        hdmd::ScreenInfo screen{};
        screen.screenType = 1;
        e->Init(screen);
    }
    hdmd::HdrRegister Run(Frame& f) {
        hdmd::HdrRegister reg{};
        EXPECT_EQ(e->Process(f.info, f.calib, f.cfg, reg), 0);
        return reg;
    }
    hdmd::HdrRegister RunCuva(uint32_t type, double peak, uint32_t lutMode, const CuvaMetadata& m) {
        Frame f(type, peak, lutMode);
        f.SetPayload(Encode(m));
        return Run(f);
    }
};

bool SameLuma(const hdmd::HdrRegister& a, const hdmd::HdrRegister& b) {
    return std::memcmp(a.lumaLutFine, b.lumaLutFine, sizeof(a.lumaLutFine)) == 0 &&
           std::memcmp(a.lumaLutCoarse, b.lumaLutCoarse, sizeof(a.lumaLutCoarse)) == 0;
}
bool SameSat(const hdmd::HdrRegister& a, const hdmd::HdrRegister& b) {
    return std::memcmp(a.satLut, b.satLut, sizeof(a.satLut)) == 0;
}
bool SameTransfer(const hdmd::HdrRegister& a, const hdmd::HdrRegister& b) {
    const size_t from = offsetof(hdmd::HdrRegister, eotfHeader);
    return std::memcmp(reinterpret_cast<const char*>(&a) + from,
                       reinterpret_cast<const char*>(&b) + from, sizeof(a) - from) == 0;
}

// ---------------------------------------------------------------------------------------------
// The build by lutMode

// lutMode 2 (and values above 3) keep the previous frame's luma tables while the saturation,
// EOTF and OETF tables follow the new frame: here a change from PQ to HLG content with new
// saturation gains. The same frame with lutMode 1 shows what rebuilding would have changed.
TEST_F(FrameTest, KeptLumaTablesWhileTheOtherTablesAreRebuilt) {
    for (uint32_t keep : {2u, 4u, 7u}) {
        SCOPED_TRACE(keep);
        e = std::make_unique<TavrelAlgo>();
        const hdmd::HdrRegister first = RunCuva(0, 1000.0, 0, SceneA());
        const hdmd::HdrRegister kept = RunCuva(1, 1000.0, keep, SceneB());

        auto ref = std::make_unique<TavrelAlgo>();
        std::swap(e, ref);
        RunCuva(0, 1000.0, 0, SceneA());
        const hdmd::HdrRegister rebuilt = RunCuva(1, 1000.0, 1, SceneB());
        std::swap(e, ref);

        EXPECT_TRUE(SameLuma(kept, first));
        EXPECT_FALSE(SameLuma(rebuilt, first));
        EXPECT_TRUE(SameSat(kept, rebuilt));
        EXPECT_FALSE(SameSat(kept, first));
        EXPECT_TRUE(SameTransfer(kept, rebuilt));
        EXPECT_FALSE(SameTransfer(kept, first));
        EXPECT_EQ(kept.lumaSplit, 2017u);
    }
}

// lutMode 1 evaluates the curve that the last lutMode 0 frame built: new statistics change
// nothing in the luma tables, while a lutMode 0 frame with the same statistics does.
TEST_F(FrameTest, LutMode1KeepsTheCurve) {
    const hdmd::HdrRegister a = RunCuva(0, 600.0, 0, SceneA());
    const hdmd::HdrRegister b = RunCuva(0, 600.0, 1, SceneB());
    EXPECT_TRUE(SameLuma(a, b));
    const hdmd::HdrRegister c = RunCuva(0, 600.0, 0, SceneB());
    EXPECT_FALSE(SameLuma(a, c));
}

TEST_F(FrameTest, StatisticsAndLimitsByLutMode) {
    CuvaMetadata m{};
    m.minimum_maxrgb = 0;
    m.average_maxrgb = 4095;
    hdmd::HdrCalibParam calib{};
    e->contentType = 0;
    e->maxDisplayLum = 1000.0;

    calib.lutMode = 3;
    e->CalcLutCuva(m, calib);
    EXPECT_EQ(e->minSourcePq, 0.0f);
    EXPECT_NEAR(e->avgLum, 1.0, 1e-7);
    EXPECT_EQ(e->curveType, 4);
    EXPECT_EQ(e->minDisplayPqCode, 0);
    EXPECT_EQ(e->minDisplayPq, 0.0f);
    EXPECT_EQ(e->maxDisplayPq, static_cast<float>(e->TfPqInverse(0.1)));

    // lutMode 0 derives the black code from the screen black level (5 nits here).
    e->blackLevel = 5.0;
    m.minimum_maxrgb = 2048;
    m.average_maxrgb = 1000;
    calib.lutMode = 0;
    e->CalcLutCuva(m, calib);
    const float blackPq = static_cast<float>(e->TfPqInverse(0.0005));
    EXPECT_EQ(e->minDisplayPqCode, static_cast<int>(blackPq * 16384.0f + 0.5));
    EXPECT_GT(e->minDisplayPqCode, 0);
    EXPECT_EQ(e->avgLum, static_cast<double>(1000.0f * static_cast<float>(1.0 / 4095.0)));

    // lutMode 1 leaves the limits and the curve words as they were.
    e->curveType = 9;
    e->minDisplayPqCode = 77;
    const float maxPq = e->maxDisplayPq;
    calib.lutMode = 1;
    e->CalcLutCuva(m, calib);
    EXPECT_EQ(e->minSourcePq, 2048.0f * static_cast<float>(1.0 / 4095.0));
    EXPECT_EQ(e->curveType, 9);
    EXPECT_EQ(e->minDisplayPqCode, 77);
    EXPECT_EQ(e->maxDisplayPq, maxPq);

    // Black level 0: the PQ code of black is below half a unit of 1/16384.
    e->blackLevel = 0.0;
    calib.lutMode = 0;
    e->CalcLutCuva(m, calib);
    EXPECT_EQ(e->minDisplayPqCode, 0);
}

// An SDR frame: lutMode 3 turns the content table into gains; the PQ ceiling is that of 10000
// nits.
TEST_F(FrameTest, SdrFrameBuildsTheGainTable) {
    Frame f(4, 300.0, 3);
    f.calib.hdrFlag = 0;
    std::vector<uint8_t> table(128);
    for (int k = 0; k < 128; ++k) {
        table[k] = static_cast<uint8_t>(2 * k + 1);
    }
    table[0] = 255;
    f.SetPayload(table);
    const hdmd::HdrRegister reg = Run(f);
    EXPECT_EQ(reg.lumaSplit, 0u);
    EXPECT_EQ(reg.lumaLutCoarse[0], 0);
    EXPECT_EQ(reg.lumaLutCoarse[1], 4096);
    EXPECT_EQ(reg.lumaLutCoarse[2], 4096);  // (255 + 3) / 4 = 64.5
    for (int n = 3; n < 256; ++n) {
        ASSERT_EQ(reg.lumaLutCoarse[n], 1024) << n;
    }
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(reg.lumaLutFine[i], 1024) << i;
    }
    for (int j = 0; j < hdmd::kSatSize; ++j) {
        ASSERT_EQ(reg.satLut[j], 1024) << j;
    }
    EXPECT_EQ(e->maxDisplayPq, 1.0f);
    EXPECT_EQ(reg.curveType, 4);
    EXPECT_EQ(reg.minDisplayPqCode, 0);
}

// ---------------------------------------------------------------------------------------------
// Golden register blocks
//
// Each file under tests/golden/ holds the whole 2216-word register block of one frame, built once
// from the code. Set TAVREL_UPDATE_GOLDEN=1 to rewrite them; GoldenFilesHoldHandComputedEntries
// then shows whether the rewritten files still agree with entries computed from the formulas.

enum class Scene { kNone, kA, kB, kSdr };

struct GoldenCase {
    const char* name;
    uint32_t type;
    double peak;
    uint32_t lutMode;
    uint32_t master;  // mastering display peak, nits
    Scene scene;
    bool afterPqFrame;  // preceded by the frame of the first case
};

const GoldenCase kGolden[] = {
    {"cuva_pq_lutmode0", 0, 600.0, 0, 4000, Scene::kA, false},
    {"cuva_hlg_lutmode0", 1, 500.0, 0, 2000, Scene::kB, false},
    {"hdr10_lutmode0", 2, 600.0, 0, 4000, Scene::kNone, false},
    {"hlg_static_lutmode1", 3, 1000.0, 1, 1000, Scene::kNone, false},
    {"sdr_lutmode3", 4, 10000.0, 3, 1000, Scene::kSdr, false},
    {"cuva_hlg_lutmode2_after_pq", 1, 600.0, 2, 4000, Scene::kB, true},
};

std::string GoldenPath(const GoldenCase& c) {
    return std::string(TAVREL_SOURCE_DIR) + "/tests/golden/" + c.name + ".hex";
}

void WriteGolden(const std::string& path, const GoldenCase& c, const hdmd::HdrRegister& reg) {
    std::ostringstream about;
    about << "Register block of one frame: content type " << c.type << ", screen peak " << c.peak
          << " nits, mastering peak " << c.master << " nits, lutMode " << c.lutMode
          << (c.afterPqFrame ? ", after the frame of cuva_pq_lutmode0" : "") << ".";
    tavrel_test::WriteRegisterBlock(path, about.str(), reg);
}

bool ReadGolden(const std::string& path, hdmd::HdrRegister& reg) {
    return tavrel_test::ReadRegisterBlock(path, reg);
}

class GoldenTest : public FrameTest {
  protected:
    hdmd::HdrRegister RunGolden(const GoldenCase& c) {
        if (c.afterPqFrame) {
            RunGolden(kGolden[0]);
        }
        Frame f(c.type, c.peak, c.lutMode);
        f.info.staticMetadata.maxMasteringLum = c.master;
        switch (c.scene) {
            case Scene::kA:
                f.SetPayload(Encode(SceneA()));
                break;
            case Scene::kB:
                f.SetPayload(Encode(SceneB()));
                break;
            case Scene::kSdr:
                f.SetPayload(SdrCurve());
                f.calib.hdrFlag = 0;
                break;
            case Scene::kNone:
                break;
        }
        return Run(f);
    }
};

TEST_F(GoldenTest, FramesReproduceTheirRegisterBlocks) {
    const bool update = std::getenv("TAVREL_UPDATE_GOLDEN") != nullptr;
    for (const GoldenCase& c : kGolden) {
        SCOPED_TRACE(c.name);
        e = std::make_unique<TavrelAlgo>();
        SetUp();
        const hdmd::HdrRegister reg = RunGolden(c);
        if (update) {
            WriteGolden(GoldenPath(c), c, reg);
        }
        hdmd::HdrRegister want{};
        ASSERT_TRUE(ReadGolden(GoldenPath(c), want)) << GoldenPath(c);
        uint16_t got[kWords];
        uint16_t exp[kWords];
        std::memcpy(got, &reg, sizeof(got));
        std::memcpy(exp, &want, sizeof(exp));
        int mismatches = 0;
        for (int i = 0; i < kWords; ++i) {
            if (got[i] != exp[i] && ++mismatches <= 8) {
                ADD_FAILURE() << "word " << i << ": " << got[i] << ", golden " << exp[i];
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Entries of every table of the golden files, computed here from the table formulas (transfer
// functions, segment headers, gain and rounding rules) rather than by the table builders. The
// curves themselves are taken from the engine: the CUVA curve through CalcCurve on the curve the
// frame built, the static-metadata curve through the knee (checked on its own in test_lut).
// Checked by hand per file: degamma entries 0, 64, 128, 200, 256; EOTF entries 0, 14, 15, 100,
// 200, 256 and OETF entries 0, 3, 10, 100, 256 at their hand-derived input codes; fine luma
// entries 0, 20, 63 and coarse entries 0, 100, 200, 255 (SDR: levels 1, 2, 101, 254, 255);
// saturation entries 0, 15, 16, 100, 271; the configuration and curve words; and that the
// refresh tables and the spare word are zero.
class GoldenHandCheck : public GoldenTest {
  protected:
    hdmd::HdrRegister gold{};
    const GoldenCase* c = nullptr;

    double Tf(uint32_t type, double v) {
        if (type == 0 || type == 2) {
            return std::pow(e->TfPqForward(v), 1.0 / 1.8);
        }
        if (type == 1 || type == 3) {
            return std::pow(e->TfHlgForward(v), 1.0 / 1.8);
        }
        return v;
    }
    static int Round(double v, int limit) { return std::min(limit, static_cast<int>(v + 0.5)); }
    // Static-metadata curve: knee below 25/32, staircase above, linear between 1/32 nodes.
    float StaticNode(float v) {
        const int n = static_cast<int>(v * 32.0f);
        if (n > 24) {
            return static_cast<float>((n - 25) * 0.0013 + e->TfPqInverse(c->peak / 10000.0));
        }
        const float nits = static_cast<float>(e->TfPqForward(v) * 10000.0);
        const float out = e->HdrKneeProc(nits, static_cast<float>(c->peak));
        return static_cast<float>(e->TfPqInverse(out / 10000.0));
    }
    double StaticCurve(double p) {
        const int k = static_cast<int>(p * 32.0);
        if (k >= 32) {
            return StaticNode(1.0f);
        }
        const float lo = k / 32.0f;
        const float hi = (k + 1) / 32.0f;
        const float ylo = StaticNode(lo);
        const float yhi = StaticNode(hi);
        return (static_cast<float>(p) - lo) * (yhi - ylo) / (hi - lo) + ylo;
    }
    int LumaEntry(int code) {
        const double lin = std::pow(code / 65536.0, 1.8);
        const bool hlg = c->type == 1 || c->type == 3;
        const double p = e->TfPqInverse(hlg ? 0.1 * std::pow(lin, 1.2) : lin);
        const double y = (c->type == 2 || c->type == 3)
                             ? StaticCurve(p)
                             : e->CalcCurve(static_cast<float>(p), &e->toneCurve);
        return Round(std::pow(e->TfPqForward(y) / lin, 1.0 / 1.8) * 1024.0, 4095);
    }
    int SatEntry(int level, const CuvaMetadata& m) {
        if (m.color_saturation_mapping_flag == 0) {
            return 1024;
        }
        const float pq = level / 4096.0f;
        const float y = e->CalcCurve(pq, &e->toneCurve);
        const double g = std::pow(static_cast<double>(y / pq), m.color_saturation_gain[0] / 128.0);
        return Round(std::clamp(g, 0.8, 1.0) * 1024.0, 4095);
    }
};

TEST_F(GoldenHandCheck, GoldenFilesHoldHandComputedEntries) {
    for (const GoldenCase& gc : kGolden) {
        c = &gc;
        SCOPED_TRACE(gc.name);
        ASSERT_TRUE(ReadGolden(GoldenPath(gc), gold));
        e = std::make_unique<TavrelAlgo>();
        SetUp();
        RunGolden(gc);  // leaves the frame's curve in the engine
        const bool sdr = gc.type == 4;
        const double peak = gc.type == 4 ? 10000.0 : gc.peak;

        for (int i : {0, 64, 128, 200, 256}) {
            const double lin = static_cast<float>(e->TfPqForward(i / 256.0));
            const double y = sdr ? i / 256.0 : std::pow(lin * 10000.0 / peak, 1.0 / 2.2);
            EXPECT_EQ(gold.degammaLut[i], Round(y * 4095.0, 4095)) << "degamma " << i;
        }
        // EOTF: entry -> input code for the HDR and the SDR header.
        const int eotfHdr[][2] = {{0, 0},     {14, 224},  {15, 240},
                                  {100, 832}, {200, 967}, {256, 1023}};
        const int eotfSdr[][2] = {{0, 0}, {14, 56}, {15, 60}, {100, 400}, {200, 800}, {256, 1023}};
        for (const auto& kx : sdr ? eotfSdr : eotfHdr) {
            EXPECT_EQ(gold.eotfLut[kx[0]], Round(Tf(gc.type, kx[1] / 1023.0) * 65535.0, 65535))
                << "eotf " << kx[0];
        }
        EXPECT_EQ(gold.eotfHeader.segInEnd[0], sdr ? 128 : 224);
        const int oetfHdr[][2] = {{0, 0}, {3, 3}, {10, 59}, {100, 4099}, {256, 65535}};
        const int oetfSdr[][2] = {{0, 0}, {3, 768}, {10, 2560}, {100, 25600}, {256, 65535}};
        for (const auto& kx : sdr ? oetfSdr : oetfHdr) {
            const double v = kx[1] / 65535.0;
            const double y = sdr ? v : e->TfPqInverse(std::min(std::pow(v, 1.8), 1.0));
            EXPECT_EQ(gold.oetfLut[kx[0]], Round(y * 4095.0, 4095)) << "oetf " << kx[0];
        }
        EXPECT_EQ(gold.oetfHeader.segShift[1], sdr ? 8 : 3);

        if (sdr) {
            const std::vector<uint8_t> t = SdrCurve();
            const double want[][2] = {{1, t[0] / 1.0},
                                      {2, (t[0] + t[1]) / 4.0},
                                      {101, t[50] / 101.0},
                                      {254, (t[126] + t[127]) / 508.0},
                                      {255, t[127] / 255.0}};
            for (const auto& nv : want) {
                const int n = static_cast<int>(nv[0]);
                EXPECT_EQ(gold.lumaLutCoarse[n], Round(nv[1] * 1024.0, 4096)) << "sdr " << n;
            }
            EXPECT_EQ(gold.lumaLutCoarse[0], 0);
            EXPECT_EQ(gold.lumaLutFine[17], 1024);
        } else if (gc.lutMode != 2) {
            for (int i : {0, 20, 63}) {
                EXPECT_EQ(gold.lumaLutFine[i], LumaEntry(1 + 32 * i)) << "fine " << i;
            }
            for (int i : {0, 100, 200, 255}) {
                EXPECT_EQ(gold.lumaLutCoarse[i], LumaEntry(2017 + 256 * i)) << "coarse " << i;
            }
        }

        const CuvaMetadata meta = gc.scene == Scene::kA   ? SceneA()
                                  : gc.scene == Scene::kB ? SceneB()
                                                          : CuvaMetadata{};
        const int satLevels[][2] = {{0, 6}, {15, 66}, {16, 66}, {100, 1410}, {271, 4095}};
        for (const auto& jl : satLevels) {
            EXPECT_EQ(gold.satLut[jl[0]], SatEntry(jl[1], meta)) << "sat " << jl[0];
        }

        EXPECT_EQ(gold.cfgWord0, 65536u);
        EXPECT_EQ(gold.cfgWord14, 2048u);
        EXPECT_EQ(gold.lumaSplit, sdr ? 0u : 2017u);
        EXPECT_EQ(gold.curveType, gc.lutMode == 0 || gc.lutMode == 3 || gc.afterPqFrame ? 4 : 0);
        EXPECT_EQ(gold.minDisplayPqCode, 0);  // black level 0
        EXPECT_EQ(gold.curveWord2, 0);
        EXPECT_EQ(gold.spare, 0);
        EXPECT_EQ(*std::max_element(gold.chromaRatioLut0, gold.chromaRatioLut2 + 256), 0);
    }
}

// The lutMode 2 golden frame carries the luma tables of the PQ frame before it.
TEST_F(GoldenHandCheck, KeptLumaTablesInTheGoldenFiles) {
    hdmd::HdrRegister pq{};
    hdmd::HdrRegister kept{};
    ASSERT_TRUE(ReadGolden(GoldenPath(kGolden[0]), pq));
    ASSERT_TRUE(ReadGolden(GoldenPath(kGolden[5]), kept));
    EXPECT_TRUE(SameLuma(pq, kept));
    EXPECT_FALSE(SameTransfer(pq, kept));
}

// ---------------------------------------------------------------------------------------------
// Sweep over random decoded metadata and screen peaks

// A record as the decoder could produce it: every field within its coded width. With `sound`
// set, the base-curve parameters keep the curve's denominator (K1 p - K2) L^n + K3 positive on
// 0..1 (K1 = 1, K2 <= 1, K3 >= 1, p >= 1); other coded values can make the base curve itself
// NaN, for instance K1 = 0, K2 = 3, where the denominator crosses zero inside the range.
CuvaMetadata RandomMeta(std::mt19937& rng, bool sound) {
    auto bits = [&rng](int n) { return static_cast<uint32_t>(rng() & ((1u << n) - 1u)); };
    CuvaMetadata m{};
    m.system_start_code = 1;
    m.minimum_maxrgb = bits(12);
    m.average_maxrgb = bits(12);
    m.variance_maxrgb = bits(12);
    m.maximum_maxrgb = bits(12);
    if (bits(1)) {  // half of the records have ordered statistics, as real scenes do
        uint32_t s[3] = {m.minimum_maxrgb, m.average_maxrgb, m.maximum_maxrgb};
        std::sort(s, s + 3);
        m.minimum_maxrgb = s[0];
        m.average_maxrgb = s[1];
        m.maximum_maxrgb = s[2];
    }
    m.tone_mapping_mode = bits(1);
    if (m.tone_mapping_mode) {
        m.tone_mapping_param_num = bits(1) + 1;
        for (uint32_t i = 0; i < m.tone_mapping_param_num; ++i) {
            m.targeted_system_display_maximum_luminance[i] = bits(12);
            m.Base_flag[i] = static_cast<uint8_t>(bits(1));
            if (m.Base_flag[i]) {
                m.mp[i] = sound ? 1639 + bits(14) % (16384 - 1639) : bits(14);
                m.mm[i] = bits(6);
                m.ma[i] = bits(10);
                m.mb[i] = bits(10);
                m.mn[i] = bits(6);
                m.K1[i] = sound ? 1 : bits(2);
                m.K2[i] = sound ? bits(1) : bits(2);
                m.K3[i] = sound ? 1 + bits(4) % 15 : bits(4);
                m.Deltamode[i] = bits(3);
                m.Delta[i] = bits(7);
            }
            m.P3Spline_flag[i] = bits(1);
            if (m.P3Spline_flag[i]) {
                m.P3Spline_num[i] = bits(1) + 1;
                for (uint32_t j = 0; j < m.P3Spline_num[i]; ++j) {
                    m.P3Spline_TH_mode[i][j] = bits(2);
                    const bool mb = m.P3Spline_TH_mode[i][j] == 0 || m.P3Spline_TH_mode[i][j] == 2;
                    m.P3Spline_TH_MB[i][j] = mb ? bits(8) : 0;
                    m.P3Spline_TH[i][j][0] = bits(12);
                    m.P3Spline_TH[i][j][1] = bits(10);
                    m.P3Spline_TH[i][j][2] = bits(10);
                    m.P3Spline_Strength[i][j] = bits(8);
                }
            }
        }
    }
    m.color_saturation_mapping_flag = bits(1);
    if (m.color_saturation_mapping_flag) {
        m.color_saturation_num = bits(3);
        for (uint32_t k = 0; k < m.color_saturation_num; ++k) {
            m.color_saturation_gain[k] = bits(8);
        }
    }
    return m;
}

// An entry that stands out from both neighbours in the same direction by more than a quarter
// of their level (and 64 codes) is a spike. The margin leaves room for the genuine hump at the
// dark end of the static-metadata tables, where the gain of a curve that is linear in PQ
// between 1/32 nodes peaks at the first node and the fine table samples it 32 codes apart.
int FindSpike(const std::vector<int>& t) {
    for (size_t i = 1; i + 1 < t.size(); ++i) {
        const int d1 = t[i] - t[i - 1];
        const int d2 = t[i] - t[i + 1];
        const int step = std::max(64, std::max(t[i - 1], t[i + 1]) / 4);
        if ((d1 > 0) == (d2 > 0) && std::min(std::abs(d1), std::abs(d2)) > step) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Frames of every HDR content type over random records, screen peaks (NaN and infinities
// included), mastering peaks and black levels. Always: every entry within its table's limits,
// the fine and coarse luma tables agreeing at code 2017, rising EOTF and OETF tables, a finite
// curve at every sample (for the malformed records too) and luma tables without isolated spikes.
TEST(FrameSweep, RandomMetadataAndPeaksGiveSoundTables) {
    std::mt19937 rng(20261222);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double specialPeaks[] = {nan, inf, -inf, 0.0, -1.0, 203.0, 1200.0, 4000.0};
    const uint32_t masters[] = {0, 999, 1000, 4000, 10000, 10001};
    auto e = std::make_unique<TavrelAlgo>();
    int nanFrames = 0;
    for (int frame = 0; frame < 800; ++frame) {
        const bool sound = frame % 2 == 0;
        const CuvaMetadata meta = RandomMeta(rng, sound);
        hdmd::HdrConfigInfo cfg{};
        cfg.contentType = static_cast<uint32_t>(rng() % 4);
        double peak = 50.0 * std::pow(200.0, std::uniform_real_distribution<double>(0, 1)(rng));
        if (frame % 10 == 1) {
            peak = specialPeaks[(frame / 10) % 8];
        }
        cfg.cuvaMaxDisplayLum = peak;
        cfg.staticMaxDisplayLum = peak;
        hdmd::StaticMetadata sm{};
        sm.maxMasteringLum = frame % 7 == 0 ? 200 + rng() % 12000 : masters[rng() % 6];
        hdmd::HdrCalibParam calib{};
        calib.lutMode = frame % 5 == 4 ? 1 : 0;

        // What Process does for these content types, with the record handed over directly.
        e->CheckHdrStatus(cfg);
        e->contentType = cfg.contentType;
        e->blackLevel = frame % 3 == 0 ? 0.0 : std::uniform_real_distribution<double>(0, 0.5)(rng);
        e->InitMaxLum(&sm);
        CuvaMetadata local = meta;
        e->CalcLutCuva(local, calib);
        e->curMetadata = nullptr;
        e->lastContentType = cfg.contentType;

        SCOPED_TRACE(::testing::Message() << "frame " << frame << " type " << cfg.contentType
                                          << " peak " << peak << " lutMode " << calib.lutMode);
        const hdmd::HdrRegister& r = e->regBlock;
        const bool knee = cfg.contentType >= 2;
        const bool hlg = cfg.contentType == 1 || cfg.contentType == 3;
        auto curve = [&](float p) {
            return knee ? e->CalcCurveHDR(p) : e->CalcCurve(p, &e->toneCurve);
        };
        // Every curve the build keeps is defined on the whole input range: a parameter set that
        // would make it NaN somewhere is skipped, whatever its coded values.
        bool allFinite = true;
        std::vector<int> luma;
        for (int i = 0; i < 64 + 256; ++i) {
            const int code = i < 64 ? 1 + 32 * i : 2017 + 256 * (i - 64);
            const int v = i < 64 ? r.lumaLutFine[i] : r.lumaLutCoarse[i - 64];
            ASSERT_LE(v, 4095) << "luma " << i;
            const double lin = std::pow(code / 65536.0, 1.8);
            const float p =
                static_cast<float>(e->TfPqInverse(hlg ? 0.1 * std::pow(lin, 1.2) : lin));
            const bool finite = !std::isnan(curve(p));
            allFinite = allFinite && finite;
            ASSERT_TRUE(finite) << "luma sample " << i << " at " << p;
            if (i != 64) {  // code 2017 is sampled by both tables
                luma.push_back(v);
            }
        }
        nanFrames += allFinite ? 0 : 1;
        EXPECT_EQ(r.lumaLutFine[63], r.lumaLutCoarse[0]);
        if (allFinite) {
            EXPECT_EQ(FindSpike(luma), -1);
        }
        for (int j = 0; j < hdmd::kSatSize; ++j) {
            ASSERT_GE(r.satLut[j], 819) << "sat " << j;
            ASSERT_LE(r.satLut[j], 1024) << "sat " << j;
            const int level = j < 16 ? 6 + 4 * j : std::min(16 * (j - 16), 4029) + 66;
            if (meta.color_saturation_mapping_flag) {
                ASSERT_FALSE(std::isnan(curve(level / 4096.0f))) << "sat sample " << j;
            }
        }
        for (int k = 1; k < hdmd::kTfLutSize; ++k) {
            ASSERT_GE(r.eotfLut[k], r.eotfLut[k - 1]) << "eotf " << k;
            ASSERT_GE(r.oetfLut[k], r.oetfLut[k - 1]) << "oetf " << k;
            ASSERT_LE(r.oetfLut[k], 4095) << "oetf " << k;
        }
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_EQ(nanFrames, 0);
}

}  // namespace
