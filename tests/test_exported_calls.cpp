// Every exported function called the way a careless or hostile host might: null pointers, zero,
// negative and non-finite numbers, counts far outside the tables. No call may crash, divide a
// float by zero (the sanitizer build stops on it), read or write outside what it was given, or
// leave a table entry outside its limits; a null pointer makes a call do nothing and return its
// "nothing done" value, except where null has a documented meaning.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/TavrelAlgo.h"
#include "tavrel/TavrelMgr.h"
#include "tavrel/log.h"
#include "tavrel/metadata.h"
#include "testing/FrameRecords.h"
#include "testing/LogCapture.h"

namespace {

using tavrel::cuva_curve;
using tavrel::CuvaMetadata;
using tavrel::TavrelAlgo;

// Feeds extreme arguments to the engine's methods through a list of named lambdas, then to the
// free functions and the entry points. Most engine calls carry no expectation of their own: they
// pass by returning and by leaving the register tables within limits, while calls with a defined
// null result compare it. Outputs are preset to recognisable values so that an unwanted write
// shows. The entry points share one global engine, so their test destroys it at the start and
// again at the end.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// Finite as a double but far above the float maximum of about 3.4e38, so it also tests code that
// narrows its argument.
constexpr double kHuge = 1e300;

// Every register table within the limits its entries are documented with.
void ExpectTablesWithinLimits(const hdmd::HdrRegister& r) {
    // ASSERT_LE leaves only this lambda, so a bad table reports its first wrong entry and the
    // tables after it are still checked. The entries are unsigned and need no lower bound.
    auto check = [](const uint16_t* t, int n, int limit, const char* name) {
        for (int i = 0; i < n; ++i) {
            ASSERT_LE(t[i], limit) << name << "[" << i << "]";
        }
    };
    check(r.degammaLut, hdmd::kDegammaSize, 4095, "degammaLut");
    check(r.lumaLutFine, hdmd::kLumaFineSize, 4095, "lumaLutFine");
    // The coarse table may reach 4096, one more than the fine one: an SDR gain of 4.0 is stored as
    // 4 * 1024.
    check(r.lumaLutCoarse, hdmd::kLumaCoarseSize, 4096, "lumaLutCoarse");
    check(r.satLut, hdmd::kSatSize, 4095, "satLut");
    check(r.chromaRatioLut0, hdmd::kChromaRatioSize, 16383, "chromaRatioLut0");
    check(r.chromaRatioLut1, hdmd::kChromaRatioSize, 16383, "chromaRatioLut1");
    check(r.chromaRatioLut2, hdmd::kChromaRatioSize, 16383, "chromaRatioLut2");
    // eotfLut has no check here because its entries may run up to 65535, the top of a 16-bit word.
    check(r.oetfLut, hdmd::kTfLutSize, 4095, "oetfLut");
}

// A curve that only the unusual inputs define: every field zero.
cuva_curve ZeroCurve() {
    cuva_curve c;
    // Clears the whole object, padding included, whatever its default initialisers would have set.
    std::memset(&c, 0, sizeof(c));
    return c;
}

// A record with all flags and counts off; a case then switches on just the fields it needs to get
// past the early exits.
CuvaMetadata ZeroMetadata() {
    CuvaMetadata m;
    std::memset(&m, 0, sizeof(m));
    return m;
}

// The name goes into the failure trace. The lambda gets the engine by reference, so it can preset
// public members before a call.
struct EngineCall {
    const char* name;
    std::function<void(TavrelAlgo&)> call;
};

// Each call runs on a fresh engine (some of them are about an engine that never ran a set-up),
// then the register block's limits are checked.
TEST(ExportedCalls, EngineMethodsWithHostileArguments) {
    hdmd::HdrCalibParam zeroCalib{};
    // Later lambdas capture this and its neighbours by reference, so they have to outlive the call
    // list.
    hdmd::HdrCalibParam refresh{};
    refresh.gtmStrength = 2;
    refresh.refreshMode = 1;
    hdmd::StaticMetadata zeroStatic{};
    const std::vector<EngineCall> calls = {
        {"transfer functions at NaN and extremes",
         [](TavrelAlgo& e) {
             e.TfPqForward(kNaN);
             e.TfPqInverse(-kHuge);
             e.TfHlgForward(kNaN);
             e.TfHlgInverse(-kHuge);
         }},
        {"CalcEotf and CalcOetf with zero, negative and huge ranges",
         [](TavrelAlgo& e) {
             // INT_MIN is worth its own round: negating it or subtracting 1 from it overflows an
             // int.
             for (int in : {0, -1, INT_MIN, INT_MAX}) {
                 for (int out : {0, -1, INT_MAX}) {
                     e.CalcEotf(in, out);
                     e.CalcOetf(in, out);
                 }
             }
         }},
        {"CalcDegamma(nullptr) does nothing",
         [](TavrelAlgo& e) { EXPECT_EQ(e.CalcDegamma(nullptr), -1); }},
        {"InitMaxLum(nullptr) keeps masterMaxPq",
         [](TavrelAlgo& e) {
             // A preset value tells a field that was kept from one that was reset to a default.
             e.masterMaxPq = 0.25;
             e.InitMaxLum(nullptr);
             EXPECT_EQ(e.masterMaxPq, 0.25);
         }},
        {"CheckHdrStatus with non-finite peaks",
         [](TavrelAlgo& e) {
             hdmd::HdrConfigInfo cfg{};
             // One peak is NaN and the other hugely negative, so whichever of the two a content
             // type selects is unusable.
             cfg.staticMaxDisplayLum = kNaN;
             cfg.cuvaMaxDisplayLum = -kHuge;
             for (uint32_t type : {0u, 2u, 4u, 0xFFFFFFFFu}) {
                 cfg.contentType = type;
                 e.CheckHdrStatus(cfg);
             }
         }},
        {"base-curve operations with null outputs do nothing",
         [](TavrelAlgo& e) {
             float lum[3] = {0.5f, 0.0f, 0.7f};
             cuva_curve c = ZeroCurve();
             // The 7.0 presets of d and s and the zero in c.p must survive the four calls below,
             // each with one null argument: a single null stops the writes to the valid outputs as
             // well.
             float d = 7.0f;
             float s = 7.0f;
             e.GetCuvaBaseParameter(nullptr, &c, &d, &s);
             e.GetCuvaBaseParameter(lum, nullptr, &d, &s);
             e.GetCuvaBaseParameter(lum, &c, nullptr, &s);
             e.GetCuvaBaseParameter(lum, &c, &d, nullptr);
             EXPECT_EQ(d, 7.0f);
             EXPECT_EQ(s, 7.0f);
             EXPECT_EQ(c.p, 0.0f);
             e.GetCurveParameter(nullptr, &c, nullptr, nullptr);
             e.GetCurveParameter(lum, nullptr, nullptr, nullptr);
             e.GetCuvaBaseParameterAdjust(nullptr);
             e.AdjustCuvaParameter(0.0f, 0.0f, nullptr);
             e.GetCuva3Spline(nullptr, 0.5f, 0.7f, nullptr);
             EXPECT_EQ(e.Calc3SplineCurve(nullptr, 0.5f, 0.7f, 0, nullptr), 0);
         }},
        {"base-curve operations at zero, NaN and degenerate curves",
         [](TavrelAlgo& e) {
             for (float v : {0.0f, -1.0f, kNaNf}) {
                 float lum[3] = {v, v, v};
                 cuva_curve c = ZeroCurve();
                 float d = 0.0f;
                 float s = 0.0f;
                 // The same c runs through all three steps, so the adjustment and the spline work
                 // on whatever a degenerate luminance produced.
                 e.GetCuvaBaseParameter(lum, &c, &d, &s);
                 e.GetCuvaBaseParameterAdjust(&c);
                 cuva_curve z = ZeroCurve();
                 // Built by hand to reach the adjustment with aLimited and areaSplineEnable on
                 // while the fields not set here, p among them, are still zero.
                 z.aLimited = 1;
                 z.m = 2.4f;
                 z.n = 1.0f;
                 z.areaSplineEnable = true;
                 e.AdjustCuvaParameter(v, v, &z);
                 e.GetCuva3Spline(nullptr, v, v, &c);
             }
             CuvaMetadata m = ZeroMetadata();
             e.InitFull(m);
         }},
        {"spline operations with null breakpoints and coefficients",
         [](TavrelAlgo& e) {
             cuva_curve c = ZeroCurve();
             // The copy is compared byte by byte at the end, so one comparison covers all the null
             // calls in between.
             const cuva_curve before = c;
             e.LowAreaSpline(c, nullptr);
             EXPECT_FALSE(e.SplineAreaSpec(c, 1.0f, nullptr, 0.0f));
             TavrelAlgo::SplineHighParam high{0.5f, 0.0f, 1, 0.0f, nullptr};
             EXPECT_FALSE(e.SplineHighareaSpec(high, c));
             float th[3] = {0.1f, 0.2f, 0.3f};
             float coef[8] = {};
             // 1.0 is what the two Set...Spec calls return when an array is missing; each of the
             // three arrays is dropped in turn.
             EXPECT_EQ(e.SetCurveSpec(c, nullptr, th, coef), 1.0f);
             EXPECT_EQ(e.SetCurveSpec(c, th, nullptr, coef), 1.0f);
             EXPECT_EQ(e.SetCurveSpec(c, th, th, nullptr), 1.0f);
             TavrelAlgo::SplineHighSpecParam spec{nullptr, th, coef};
             EXPECT_EQ(e.SetHighareaSpec(c, spec), 1.0f);
             spec = {th, nullptr, coef};
             EXPECT_EQ(e.SetHighareaSpec(c, spec), 1.0f);
             spec = {th, th, nullptr};
             EXPECT_EQ(e.SetHighareaSpec(c, spec), 1.0f);
             int found = 5;
             CuvaMetadata m = ZeroMetadata();
             // A count of 2 gives the search segments to look at; with 0 it could finish before it
             // ever met the null array.
             m.P3Spline_num[0] = 2;
             e.SetHigh3Spline(&m, 0, 0.5f, found, nullptr);
             EXPECT_EQ(found, 5);
             EXPECT_EQ(std::memcmp(&c, &before, sizeof(c)), 0);
         }},
        {"spline operations on zero and equal breakpoints",
         [](TavrelAlgo& e) {
             for (float v : {0.0f, 1.0f, kNaNf}) {
                 cuva_curve c = ZeroCurve();
                 // Three equal breakpoints make intervals of width zero, so a slope taken as a
                 // difference over a width would divide by 0.
                 float th[3] = {v, v, v};
                 e.LowAreaSpline(c, th);
                 e.SplineAreaSpec(c, 0.0f, th, 0.0f);
                 TavrelAlgo::SplineHighParam high{v, v, 2, v, th};
                 e.SplineHighareaSpec(high, c);
                 int found = 0;
                 CuvaMetadata m = ZeroMetadata();
                 // Decoded records hold one or two segments per set. Set 1 gets an absurd count,
                 // set 0 has none, and the loop also tries indexes outside both.
                 m.P3Spline_num[1] = 0xFFFFFFFFu;
                 for (int set : {-1, 0, 1, 2, INT_MAX}) {
                     e.SetHigh3Spline(&m, set, v, found, th);
                     e.Calc3SplineCurve(&m, v, v, set, &c);
                 }
             }
         }},
        {"curve evaluation with a null or zero curve",
         [](TavrelAlgo& e) {
             EXPECT_EQ(e.CalcCurve(0.5f, nullptr), 0.0f);
             EXPECT_EQ(e.VaryMax(0.5f, nullptr), 0.0f);
             cuva_curve c = ZeroCurve();
             for (float L : {0.0f, 1.0f, -1.0f, kNaNf}) {
                 // The same all-zero curve goes through modes 0 to 6, so each branch chosen by the
                 // mode meets zero parameters.
                 for (uint32_t mode = 0; mode < 7; ++mode) {
                     c.curveMode = mode;
                     e.CalcCurve(L, &c);
                     e.VaryMax(L, &c);
                 }
                 e.CalcOutput(L);
             }
             e.CheckToneMapping();
             e.CalcGTM(nullptr);
             // Passing the engine's own block puts whatever is written under the limit check that
             // follows the lambda.
             e.CalcGTM(&e.regBlock);
         }},
        {"luma tables of a fresh engine at zero, negative and huge arguments",
         [](TavrelAlgo& e) {
             // 1.0 / 4095 is the one ordinary step, which lets a bad scale or size be tried
             // without a bad step hiding it.
             for (double step : {0.0, -1.0, kNaN, 1.0 / 4095}) {
                 for (double scale : {0.0, -1.0, kHuge, kNaN}) {
                     // 64 and 256 are the lengths of the fine and coarse tables; INT_MAX asks for
                     // far more entries than either holds.
                     for (int size : {0, -1, 64, 256, INT_MAX}) {
                         e.CalcLumaLutCuva(step, scale, size);
                         e.CalcLumaLutSDR(scale, size);
                     }
                 }
             }
             e.CalcLumaLutHDR10(nullptr, nullptr);
             for (double pq : {-kHuge, -1.0, 0.0, kNaN, kHuge}) {
                 double out = 0.0;
                 e.CalcLumaLutHDR10(&pq, nullptr);
                 e.CalcLumaLutHDR10(&pq, &out);
                 e.CalcCurveHDR(static_cast<float>(pq));
             }
         }},
        {"knee with null arrays and short counts",
         [](TavrelAlgo& e) {
             TavrelAlgo::HdrKeenParam none{nullptr, nullptr, nullptr, nullptr};
             EXPECT_EQ(e.HdrKneeLut(10.0f, 1.0f, none), 0.0f);
             // Here the knots and their count are valid and only the four output arrays are null,
             // so the count check cannot end the call.
             float knots[13] = {};
             e.SplineInter(knots, 13, none);
             for (float peak : {0.0f, -1.0f, kNaNf, 1e30f}) {
                 e.HdrKneeProc(100.0f, peak);
                 e.HdrKneeProc(kNaNf, peak);
             }
         }},
        {"saturation of all-zero statistics and a null record",
         [](TavrelAlgo& e) {
             CuvaMetadata m = ZeroMetadata();
             m.color_saturation_mapping_flag = 1;
             m.color_saturation_num = 1;
             // With the flag on and one gain present, the zero levels reach the arithmetic; 128
             // stands for an exponent of 128 / 128 = 1.
             m.color_saturation_gain[0] = 128;
             // Negative zero compares equal to 0 but keeps its sign, so a test such as level < 0
             // does not catch it.
             for (float level : {0.0f, -0.0f, kNaNf, 1.0f}) {
                 e.ModifySaturation(level, 0.0f, &m);
                 EXPECT_EQ(e.ModifySaturation(level, 0.0f, nullptr), 1.0f);
                 e.GetB(0.0f, level, &m, nullptr);
                 cuva_curve c = ZeroCurve();
                 e.GetB(0.0f, level, nullptr, &c);
             }
             // Types 2 and 3 take their curve from static metadata, so the zero levels are
             // repeated for one of them.
             e.contentType = 2;
             e.ModifySaturation(0.0f, 0.0f, &m);
             e.GetB(0.0f, 0.0f, &m, nullptr);
         }},
        {"refresh tables on an engine that never ran the refresh set-up",
         [&](TavrelAlgo& e) {
             // Runs with refresh settings although InitRefreshLut was never called, so the tables
             // are built from the engine's initial state.
             e.CalcGtmLut(refresh);
             e.CalcGtmLut(zeroCalib);
             for (double step : {0.0, kNaN, 1.0 / 4095}) {
                 for (int size : {0, -1, 16, 64, 256, INT_MAX}) {
                     e.CalcLumaLut(step, 0.0, size);
                     e.CalcChromaLut(step, size);
                 }
                 for (int type : {-1, 0, 1, 2, 3, INT_MAX}) {
                     e.CalcChromaRatioLut(step, 0.0, 256, type);
                     // The chroma ratio tables have 256 entries, so INT_MAX reaches far past their
                     // end; the types run past 0 to 2 on both sides.
                     e.CalcChromaRatioLut(step, kNaN, INT_MAX, type);
                     e.CalcChromaRatioLut(step, -1.0, -1, type);
                 }
             }
             for (double x : {0.0, -0.0, -1.0, kNaN, kHuge}) {
                 e.CalcLumaRatio(x, 0.0);
                 e.CalcLumaRatio(x, kNaN);
                 e.CalcChromaRatio(x);
             }
         }},
        {"refresh from zero, absurd and null inputs",
         [&](TavrelAlgo& e) {
             e.CalcInputLum(nullptr, 0.0, 0.0, 0.0, 0.0);
             double level = kNaN;
             e.CalcInputLum(&level, kNaN, 0.0, 0.0, 0.0);
             for (unsigned level2 : {0u, 1u, 0xFFFFFFFFu}) {
                 for (unsigned mode : {0u, 1u, 2u, 0xFFFFFFFFu}) {
                     e.CheckRefreshLut(refresh);
                     // Unlike the previous case, the set-up comes first here. One engine serves
                     // all twelve combinations, so each round starts from the state the last one
                     // left, and the final refresh switches to all-zero settings.
                     e.InitRefreshLut(zeroStatic, level2, mode, refresh);
                     e.RefreshLut(zeroStatic, level2, mode, refresh);
                     e.RefreshLut(zeroStatic, level2, mode, zeroCalib);
                 }
             }
         }},
        {"frame operations on zero records",
         [&](TavrelAlgo& e) {
             hdmd::TavrelAlgoInfo info{};
             hdmd::HdrConfigInfo cfg{};
             hdmd::HdrRegister reg{};
             CuvaMetadata m = ZeroMetadata();
             for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 9u}) {
                 for (uint32_t mode : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
                     cfg.contentType = type;
                     hdmd::HdrCalibParam calib{};
                     calib.lutMode = mode;
                     // Type 0 claims a payload far longer than the record, the other types a
                     // negative length; neither may be used as a byte count as it stands.
                     info.dynMetadata.payloadLength = type == 0 ? INT_MAX : -1;
                     e.Process(info, calib, cfg, reg);
                     // Process fills reg, while this direct build fills the engine's own block,
                     // which is checked once the lambda has returned.
                     e.CalcLutCuva(m, calib);
                     ExpectTablesWithinLimits(reg);
                 }
             }
             // The patterns are all bits, the top bit alone and all bits but the top one, where
             // signed and unsigned readings differ most.
             e.VaryFlag(0xFFFFFFFFu, 0x80000000u);
             e.VaryFlag(0x80000000u, 0x7FFFFFFFu);
         }},
    };
    for (const EngineCall& c : calls) {
        SCOPED_TRACE(c.name);
        // Declared before the engine, so it outlives it and is in place for the whole case.
        tavrel_test::LogCapture log;  // the refresh and decoders log; keep stderr quiet
        auto engine = std::make_unique<TavrelAlgo>();
        c.call(*engine);
        ExpectTablesWithinLimits(engine->regBlock);
    }
}

// SplineInter fits exactly 13 knots; with a smaller count it changes nothing, so arrays sized
// by the count (here exact heap blocks, which the sanitizer build bounds) stay untouched.
TEST(ExportedCalls, SplineInterWithFewerThanThirteenKnotsChangesNothing) {
    TavrelAlgo engine;
    for (int count : {0, -1, 12, INT_MIN}) {
        SCOPED_TRACE(count);
        // A zero or negative count still gets one element: new cannot take a negative size, and a
        // stray write needs a slot to show in.
        const int n = count > 0 ? count : 1;
        std::vector<std::unique_ptr<float[]>> arrays;
        for (int k = 0; k < 5; ++k) {
            arrays.emplace_back(new float[n]);
            for (int i = 0; i < n; ++i) {
                arrays[k][i] = 7.0f;
            }
        }
        TavrelAlgo::HdrKeenParam param{arrays[1].get(), arrays[2].get(), arrays[3].get(),
                                       arrays[4].get()};
        engine.SplineInter(arrays[0].get(), count, param);
        // Starts at 1 because array 0 holds the input knots; 1 to 4 are the outputs.
        for (int k = 1; k < 5; ++k) {
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(arrays[k][i], 7.0f) << "array " << k << " entry " << i;
            }
        }
    }
    // Counts of 13 and more fit the first 13 knots alike.
    float knots[13];
    for (int i = 0; i < 13; ++i) {
        knots[i] = static_cast<float>(i * i);
    }
    float fit[2][4][13];
    for (int r = 0; r < 2; ++r) {
        TavrelAlgo::HdrKeenParam param{fit[r][0], fit[r][1], fit[r][2], fit[r][3]};
        engine.SplineInter(knots, r == 0 ? 13 : INT_MAX, param);
    }
    // Compares all 4 * 13 floats. The arrays start uninitialised, so this also relies on both fits
    // filling every entry.
    EXPECT_EQ(std::memcmp(fit[0], fit[1], sizeof(fit[0])), 0);
    // The first output repeats the knot values: the last knot is 12 * 12 = 144.
    EXPECT_EQ(fit[0][0][12], 144.0f);
}

// The free functions over a caller's records.
TEST(ExportedCalls, FreeFunctionsWithHostileArguments) {
    tavrel_test::LogCapture log;
    // Bit reader: a null state is ignored, a null buffer is an empty one.
    InitBs(nullptr, nullptr, 16);
    EXPECT_EQ(ShowBs(nullptr, 8), 0u);
    EXPECT_EQ(GetBs(nullptr, 8), 0u);
    EXPECT_EQ(SkipBs(nullptr, 5), 5);
    BsInfo bs;
    for (int length : {16, INT_MAX, -1}) {
        InitBs(&bs, nullptr, length);
        // A null buffer forces the length to 0 whatever was asked for, and this is what makes the
        // reads below return zero.
        EXPECT_EQ(bs.length, 0);
        EXPECT_EQ(GetBs(&bs, 32), 0u);
        EXPECT_EQ(GetBs(&bs, 32), 0u);
        // Follows two 32-bit reads and precedes another, so a bit position added up in an int
        // would overflow here.
        EXPECT_EQ(SkipBs(&bs, INT_MAX), INT_MAX);
        EXPECT_EQ(ShowBs(&bs, 32), 0u);
    }
    // Counts outside 1..32 on a real buffer of exactly its own size.
    auto buffer = std::make_unique<unsigned char[]>(3);
    // The bytes are non-zero, so a result of 0 means the count was refused and not that the data
    // happened to be zero.
    std::memset(buffer.get(), 0xA5, 3);
    InitBs(&bs, buffer.get(), 3);
    for (int bits : {0, -1, 33, INT_MIN, INT_MAX}) {
        EXPECT_EQ(ShowBs(&bs, bits), 0u);
        EXPECT_EQ(GetBs(&bs, bits), 0u);
        EXPECT_EQ(SkipBs(&bs, bits), bits);
    }

    // Decoders: a null record reads as zero (a wrong start code); a null reader or table does
    // nothing.
    CuvaMetadata meta = ZeroMetadata();
    for (int length : {0, -1, INT_MAX, INT_MIN}) {
        EXPECT_EQ(DecodeDynMetadata(nullptr, length, meta), 1);
    }
    // With a null reader this count must not start a loop; the zero luminance checked below shows
    // that nothing was stored.
    meta.tone_mapping_param_num = 0xFFFFFFFFu;
    EXPECT_EQ(DecodeToneMapping(nullptr, meta), 0);
    EXPECT_EQ(meta.targeted_system_display_maximum_luminance[0], 0u);
    auto md = std::make_unique<hdmd::DynMetadata>();
    std::memset(md.get(), 0xFF, sizeof(*md));
    // The claimed length far exceeds the payload, and with all bits set each raw field reads as
    // the largest value its width allows.
    InitBs(&bs, md->payload, INT_MAX);
    EXPECT_EQ(DecodeToneMapping(&bs, meta), 0);
    auto table = std::make_unique<unsigned char[]>(1024);
    for (int length : {0, -1, INT_MAX, INT_MIN}) {
        EXPECT_EQ(DecodeDynMetadata(md.get(), length, meta), 1);  // start code 0xFF
        EXPECT_EQ(DecodeSdrMetadata(nullptr, length, table.get()), 0);
        EXPECT_EQ(DecodeSdrMetadata(md.get(), length, nullptr), 0);
        EXPECT_EQ(DecodeSdrMetadata(md.get(), length, table.get()), 0);
    }

    // Diagnostics.
    PrintMetadata(nullptr, 0);
    PrintMetadataP3Spline(nullptr, 0);
    PrintMetadataP3Spline(&meta, 0xFFFFFFFFu);
    PrintMetadata(&meta, 0xFFFFFFFFu);
    DebugMetadata(meta);
    timespec zero{};
    timespec odd{};
    // This many seconds does not fit a 64-bit count of nanoseconds, and -1 is outside the normal
    // tv_nsec range. Both argument orders are tried, so the difference takes either sign.
    odd.tv_sec = std::numeric_limits<time_t>::max();
    odd.tv_nsec = -1;
    compute_time(zero, zero);
    compute_time(odd, zero);
    compute_time(zero, odd);
}

// The entry points with null records, and without an engine.
TEST(ExportedCalls, EntryPointsWithNullRecords) {
    tavrel_test::LogCapture log;
    // The result is not checked: it depends on whether an earlier test left an engine behind.
    DestroyHdrAlgos();
    EXPECT_EQ(InitHdrAlgos(nullptr), -1);
    hdmd::ScreenInfo screen{1};
    EXPECT_EQ(InitHdrAlgos(&screen), -1);
    tavrel_test::Frame f(0, 1000, 0);
    hdmd::HdrRegister reg{};
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), -1);
    ASSERT_EQ(CreateHdrAlgos(), 0);
    EXPECT_EQ(InitHdrAlgos(nullptr), -1);
    EXPECT_EQ(ProcessHdrAlgos(nullptr, &f.info, &f.calib, &reg), -1);
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, nullptr, &f.calib, &reg), -1);
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, nullptr, &reg), -1);
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, nullptr), -1);
    // Returns 0 because the refused calls above left the engine in place; the next call confirms
    // that it is gone for later tests.
    EXPECT_EQ(DestroyHdrAlgos(), 0);
    EXPECT_EQ(DestroyHdrAlgos(), -1);
}

}  // namespace
