// Tone curve: base-curve parameters from the content statistics and from the parameter sets of
// the metadata, the gain ceiling, the evaluation mode, evaluation at every breakpoint, and the
// spline pairs (defaults, metadata segments, failed fits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "curve/CurveMath.h"
#include "tavrel/TavrelAlgo.h"

namespace {

using tavrel::cuva_curve;
using tavrel::CuvaMetadata;
using tavrel::TavrelAlgo;

constexpr float kInv4095 = static_cast<float>(1.0 / 4095.0);
constexpr float kInv4092 = static_cast<float>(1.0 / 4092.0);
constexpr float kInv1023 = static_cast<float>(1.0 / 1023.0);

float Up(float v) {
    return std::nextafter(v, 2.0f);
}

// Base curve of a record (mode 0).
float Base(TavrelAlgo& e, const cuva_curve& c, float L) {
    cuva_curve r = c;
    r.curveMode = 0;
    return e.CalcCurve(L, &r);
}

// An engine and the metadata of one frame.
struct Frame {
    std::unique_ptr<TavrelAlgo> e = std::make_unique<TavrelAlgo>();
    CuvaMetadata md{};
    Frame() {
        md.average_maxrgb = 1000;
        md.maximum_maxrgb = 3500;
        md.variance_maxrgb = 200;
    }
    // Builds the curve for a screen of `nits` and a mastering peak of `masterNits` and fixes the
    // evaluation record, as the frame build does; the metadata record then dies.
    void Build(double nits, double masterNits = 4000.0) {
        e->maxDisplayLum = nits;
        e->masterMaxPq = e->TfPqInverse(masterNits * 0.0001);
        e->InitFull(md);
        e->curMetadata = nullptr;
        e->SetToneMapping(e->toneCurve);
    }
    void Segment(int j, uint32_t mode, uint32_t mb, uint32_t th1, uint32_t th2, uint32_t th3,
                 uint32_t strength) {
        md.P3Spline_flag[0] = 1;
        md.P3Spline_num[0] = std::max<uint32_t>(md.P3Spline_num[0], j + 1);
        md.P3Spline_TH_mode[0][j] = mode;
        md.P3Spline_TH_MB[0][j] = mb;
        md.P3Spline_TH[0][j][0] = th1;
        md.P3Spline_TH[0][j][1] = th2;
        md.P3Spline_TH[0][j][2] = th3;
        md.P3Spline_Strength[0][j] = strength;
    }
    const tavrel::CurveParams& cp() const { return e->curveParams; }
    float Eval(float L) { return e->CalcCurve(L, &e->toneCurve); }
};

// ---------------------------------------------------------------------------------------------
// Default base curve

TEST(BaseCurve, DefaultsAndStartingPFromTheAverage) {
    // At 500 nits the display peak (PQ 0.68) bounds the peak estimate below 0.75, so p is the
    // starting value itself.
    struct Case {
        uint32_t avg;
        float p;
    } cases[] = {
        {0, 4.0f},
        {1228, 4.0f},
        {1229, static_cast<float>(4.5 - 1.6666666666666667 * (1229.0f * kInv4095))},
        {1843, static_cast<float>(4.5 - 1.6666666666666667 * (1843.0f * kInv4095))},
        {2456, static_cast<float>(4.5 - 1.6666666666666667 * (2456.0f * kInv4095))},
        {2457, 3.5f},  // 2457/4095 rounds to just above 0.6
        {2600, 3.5f},
    };
    for (const Case& c : cases) {
        Frame f;
        f.md.average_maxrgb = c.avg;
        f.Build(500.0);
        const auto& cp = f.cp();
        EXPECT_EQ(cp.p, c.p) << c.avg;
        EXPECT_EQ(cp.m, 2.4f);
        EXPECT_EQ(cp.n, 1.0f);
        EXPECT_EQ(cp.K1, 1.0f);
        EXPECT_EQ(cp.K2, 1.0f);
        EXPECT_EQ(cp.K3, 1.0f);
        EXPECT_EQ(cp.b, 0.0f);
        // The gain maps the content peak onto the display peak and 0 onto b.
        EXPECT_NEAR(Base(*f.e, f.e->toneCurve, f.e->maxSourcePq), f.e->maxDisplayPq, 2e-7);
        EXPECT_EQ(Base(*f.e, f.e->toneCurve, 0.0f), 0.0f);
        EXPECT_EQ(f.e->splineMaxDisplayPq, f.e->maxDisplayPq);
        EXPECT_EQ(f.e->maxDisplayPq, static_cast<float>(f.e->TfPqInverse(0.05)));
        EXPECT_EQ(f.e->minDisplayPq, 0.0f);
        EXPECT_EQ(f.e->minSourcePq, 0.0f);
    }
    EXPECT_NEAR(cases[2].p, 3.9998, 1e-4);
}

TEST(BaseCurve, PeakEstimateBetweenFloorDisplayAndMastering) {
    struct Case {
        const char* what;
        uint32_t max, avg, var;
        double nits, masterNits;
        enum { kFloor, kDisplay, kMaster, kEstimate } expect;
    } cases[] = {
        {"floor above a dim display", 0, 0, 0, 50.0, 4000.0, Case::kFloor},
        {"estimate 0.505 just below the floor", 0, 2585, 0, 50.0, 4000.0, Case::kFloor},
        {"display above the floor", 0, 0, 0, 300.0, 4000.0, Case::kDisplay},
        {"mastering peak caps the estimate", 4095, 4095, 4095, 100.0, 1000.0, Case::kMaster},
        {"floor above the mastering peak", 4095, 4095, 4095, 50.0, 80.0, Case::kFloor},
        {"estimate itself", 3000, 2000, 1000, 100.0, 4000.0, Case::kEstimate},
    };
    for (const Case& c : cases) {
        Frame f;
        f.md.maximum_maxrgb = c.max;
        f.md.average_maxrgb = c.avg;
        f.md.variance_maxrgb = c.var;
        f.Build(c.nits, c.masterNits);
        float expected = 0.5081f;
        if (c.expect == Case::kDisplay) {
            expected = f.e->maxDisplayPq;
        } else if (c.expect == Case::kMaster) {
            expected = static_cast<float>(f.e->masterMaxPq);
        } else if (c.expect == Case::kEstimate) {
            // 0.2 * max + 0.8 * (avg + var / 2)
            expected = static_cast<float>(0.2 * 3000 / 4095.0 + 0.8 * (2000 + 500) / 4095.0);
        }
        EXPECT_NEAR(f.e->maxSourcePq, expected, c.expect == Case::kEstimate ? 1e-6 : 0.0) << c.what;
    }
}

TEST(BaseCurve, PRisesWithABrightPeak) {
    // All statistics at full scale: the peak is the mastering peak and p0 = 3.5; p gains the ramp
    // 4 * peak - 3 between 0.75 and 0.9 and 0.6 above.
    float last = 0.0f;
    for (double masterNits : {700.0, 1000.0, 1500.0, 2000.0, 3000.0, 10000.0}) {
        Frame f;
        f.md.maximum_maxrgb = 4095;
        f.md.average_maxrgb = 4095;
        f.md.variance_maxrgb = 4095;
        f.Build(100.0, masterNits);
        const float peak = f.e->maxSourcePq;
        ASSERT_EQ(peak, static_cast<float>(f.e->masterMaxPq));
        double ramp = 0.0;
        if (peak > 0.9) {
            ramp = 0.6;
        } else if (peak > 0.75f) {
            ramp = 4.0 * peak - 3.0;
        }
        EXPECT_NEAR(f.cp().p, 3.5 + ramp, 1e-6) << masterNits;
        EXPECT_GE(f.cp().p, last);
        last = f.cp().p;
    }
    EXPECT_EQ(last, 4.1f);
}

TEST(BaseCurve, GainCeiling) {
    struct Case {
        float p, aMax;
    } cases[] = {
        {2.0f, 0.99f},  {2.5f, 0.99f},   {3.0f, 0.9345f}, {3.5f, 0.879f}, {4.0f, 0.828f},
        {4.5f, 0.777f}, {6.0f, 0.6585f}, {7.5f, 0.54f},   {10.0f, 0.54f},
    };
    TavrelAlgo e;
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(tavrel::curve::GainCeiling(c.p), c.aMax) << c.p;
        // The adjust lowers only a gain above the ceiling, and flags it.
        cuva_curve r{};
        r.p = c.p;
        r.a = 1.0f;
        e.GetCuvaBaseParameterAdjust(&r);
        EXPECT_EQ(r.a, tavrel::curve::GainCeiling(c.p));
        EXPECT_EQ(r.aLimited, 1u);
        r.a = 0.5f;
        e.GetCuvaBaseParameterAdjust(&r);
        EXPECT_EQ(r.a, 0.5f);
        EXPECT_EQ(r.aLimited, 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Parameter sets carried in the metadata

struct Sets {
    std::unique_ptr<TavrelAlgo> e = std::make_unique<TavrelAlgo>();
    CuvaMetadata md{};
    cuva_curve c{};
    Sets() { e->curMetadata = &md; }
    void Set(int i, uint32_t target, uint32_t mp, uint32_t deltaMode = 0, uint32_t delta = 0) {
        md.targeted_system_display_maximum_luminance[i] = target;
        md.Base_flag[i] = 1;
        md.mp[i] = mp;
        md.mm[i] = 25;
        md.ma[i] = 800;
        md.mb[i] = 40;
        md.mn[i] = 10;
        md.K1[i] = 1;
        md.K2[i] = 1;
        md.K3[i] = 1;
        md.Deltamode[i] = deltaMode;
        md.Delta[i] = delta;
    }
    // Base parameters for a display of code `display` (PQ code/4095) and a mastering peak of 1.
    void Run(uint32_t display) {
        float lum[3] = {static_cast<float>(display) * kInv4095, 0.0f, 1.0f};
        float d = 0.0f;
        float s = 0.0f;
        e->GetCuvaBaseParameter(lum, &c, &d, &s);
    }
};

float CodedP(uint32_t mp) {
    return static_cast<float>(static_cast<double>(mp) * 0.0006103888176768602);
}

TEST(ParameterSets, FieldsAsCodedForAMatchingTarget) {
    Sets s;
    s.Set(0, 3000, 8192);
    s.md.mm[0] = 23;
    s.md.ma[0] = 1023;
    s.md.mb[0] = 1023;
    s.md.mn[0] = 11;
    s.md.K1[0] = 2;
    s.md.K2[0] = 3;
    s.md.K3[0] = 0;
    s.md.Delta[0] = 100;  // a target equal to the display is never adapted
    s.Run(3000);
    EXPECT_EQ(s.c.p, CodedP(8192));
    EXPECT_EQ(s.c.m, static_cast<float>(23 * 0.1));
    EXPECT_EQ(s.c.a, 1023.0f * kInv1023);
    EXPECT_EQ(s.c.b, 1023.0f * kInv4092);  // 4092, not 4095
    EXPECT_EQ(s.c.n, static_cast<float>(11 * 0.1));
    EXPECT_EQ(s.c.K1, 2.0f);
    EXPECT_EQ(s.c.K2, 3.0f);
    EXPECT_EQ(s.c.K3, 0.0f);
    for (uint32_t k3 : {1u, 2u, 9u, 15u}) {
        s.md.K3[0] = k3;
        s.Run(3000);
        EXPECT_EQ(s.c.K3, k3 == 1 ? 1.0f : s.e->maxSourcePq) << k3;  // above 1: the content peak
    }
}

TEST(ParameterSets, ChoiceAndAdaptation) {
    enum Use { kNone, kSet0, kSet1 };
    struct Case {
        const char* what;
        uint32_t display;
        uint32_t target0, mode0;  // target 0 with a Base_flag: a malformed set
        uint32_t target1;         // 0: set 1 absent
        Use use;
        bool adapted;
    } cases[] = {
        {"100-nit set on a 100-nit display", 2080, 2080, 0, 0, kSet0, false},
        {"other set on a 100-nit display", 2080, 2000, 0, 0, kNone, false},
        {"100-nit set on another display", 2000, 2080, 0, 0, kNone, false},
        {"other set on another display", 2000, 2000, 0, 0, kSet0, false},
        {"target differs: adapted", 2000, 2500, 0, 0, kSet0, true},
        {"adapted set 0 ends the search", 2000, 2500, 0, 2000, kSet0, true},
        {"Deltamode 7 kept as coded", 2000, 2500, 7, 0, kSet0, false},
        {"Deltamode 7 replaced by a fitting set 1", 2000, 2500, 7, 2000, kSet1, false},
        {"exact set 0 ends the search", 2000, 2000, 0, 2000, kSet0, false},
        {"set 1 after a skipped set 0", 2080, 2000, 0, 2080, kSet1, false},
        {"target 0 skipped", 2000, 0, 0, 0, kNone, false},
        {"target 0 skipped, set 1 used", 2000, 0, 0, 2000, kSet1, false},
    };
    for (const Case& c : cases) {
        Sets s;
        s.Set(0, c.target0, 8000, c.mode0, 50);
        if (c.target1 != 0) {
            s.Set(1, c.target1, 11000, 0, 50);
        }
        s.Run(c.display);
        const float lum0 = static_cast<float>(c.display) * kInv4095;
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(std::isfinite(s.c.a) && std::isfinite(s.c.b) && std::isfinite(s.c.p));
        if (c.use == kNone) {
            EXPECT_EQ(s.c.m, 2.4f);  // the defaults stay
            EXPECT_EQ(s.c.b, 0.0f);
            continue;
        }
        const int i = c.use == kSet0 ? 0 : 1;
        EXPECT_EQ(s.c.m, 2.5f);
        const float a = 800.0f * kInv1023;
        const float b = 40.0f * kInv4092;
        if (!c.adapted) {
            EXPECT_EQ(s.c.p, CodedP(s.md.mp[i]));
            EXPECT_EQ(s.c.a, a);
            EXPECT_EQ(s.c.b, b);
        } else {
            const float k =
                lum0 /
                (static_cast<float>(s.md.targeted_system_display_maximum_luminance[i]) * kInv4095);
            EXPECT_GT(s.c.p, CodedP(s.md.mp[i]));  // Deltamode 0 raises p
            EXPECT_EQ(s.c.a, a * k);
            EXPECT_EQ(s.c.b, b * k);
        }
    }
}

// A set whose base curve is undefined somewhere on 0..1 (the denominator (K1*p - K2)*L^n + K3
// reaching zero or changing sign) is skipped like a set without parameters: the curve keeps the
// defaults, or the set before it.
// Field by field, bit for bit: the record has padding after its bools, which a copy or an
// assignment need not keep, so comparing the whole record's bytes compares padding too.
bool SameCurve(const cuva_curve& x, const cuva_curve& y) {
    auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
    return same(x.p, y.p) && same(x.m, y.m) && same(x.a, y.a) && same(x.b, y.b) && same(x.n, y.n) &&
           same(x.K1, y.K1) && same(x.K2, y.K2) && same(x.K3, y.K3) &&
           x.areaSplineEnable == y.areaSplineEnable && same(x.areaTh, y.areaTh) &&
           same(x.areaCoef, y.areaCoef) && x.linearEnable == y.linearEnable &&
           same(x.linearSlope, y.linearSlope) && same(x.areaLowSlope, y.areaLowSlope) &&
           same(x.areaLowOffset, y.areaLowOffset) &&
           x.highAreaSplineEnable == y.highAreaSplineEnable && same(x.highAreaTh, y.highAreaTh) &&
           same(x.highAreaCoef, y.highAreaCoef) && x.highAreaBaseTail == y.highAreaBaseTail &&
           x.curveMode == y.curveMode && x.aLimited == y.aLimited;
}

TEST(ParameterSets, SetWithAnUndefinedCurveIsSkipped) {
    struct Case {
        const char* what;
        uint32_t K1, K2, K3, mp;
        bool used;
    } cases[] = {
        {"K1 0: denominator 1 - 3 L^n changes sign", 0, 3, 1, 8192, false},
        {"denominator zero at L = 1", 0, 1, 1, 8192, false},
        {"K3 0 with a negative slope", 1, 3, 0, 1000, false},
        {"p below K2 - K3", 1, 3, 1, 1000, false},
        {"K3 0 with a positive slope stays", 2, 3, 0, 8192, true},
        {"K1 0 with K2 below K3 stays", 0, 0, 1, 8192, true},
    };
    Sets none;
    none.Run(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sets s;
        s.Set(0, 3000, c.mp, 7);  // used as coded, no adaptation
        s.md.K1[0] = c.K1;
        s.md.K2[0] = c.K2;
        s.md.K3[0] = c.K3;
        s.Run(3000);
        if (c.used) {
            EXPECT_EQ(s.c.K2, static_cast<float>(c.K2));
            EXPECT_EQ(s.c.m, 2.5f);
        } else {
            EXPECT_TRUE(SameCurve(s.c, none.c));
        }
        for (int i = 1; i <= 64; ++i) {
            ASSERT_TRUE(std::isfinite(Base(*s.e, s.c, i / 64.0f))) << i;
        }
        // A sound set 1 after a skipped set 0 is used.
        s.Set(1, 3000, 9000);
        s.Run(3000);
        if (!c.used) {
            EXPECT_EQ(s.c.p, CodedP(9000));
        }
    }
}

TEST(ParameterSets, AdaptedPStaysIn3To7_5) {
    // s = Delta/127 times the square root of a tenth of the gap in nits (about 6 here).
    struct Case {
        uint32_t mp, mode, delta;
        float p;
    } cases[] = {
        {8192, 0, 127, 7.5f},  // raised, capped
        {8192, 2, 127, 3.0f},  // Deltamode 2 lowers
        {8192, 6, 127, 3.0f},  // so does 6
        {1000, 0, 0, 3.0f},    // coded below 3 is raised to 3
        {16383, 1, 0, 7.5f},   // coded 10 is capped
    };
    for (const Case& c : cases) {
        Sets s;
        s.Set(0, 3500, c.mp, c.mode, c.delta);
        s.Run(2000);
        EXPECT_EQ(s.c.p, c.p) << c.mp << " " << c.mode;
    }
    // In between, the move is sqrt(|Ld - Lt| / 100) * Delta / 127.
    Sets s;
    s.Set(0, 2500, 8192, 0, 64);
    s.Run(2000);
    const double lt = s.e->TfPqForward(2500.0f * kInv4095) * 10000.0;
    const double ld = s.e->TfPqForward(2000.0f * kInv4095) * 10000.0;
    EXPECT_NEAR(s.c.p, CodedP(8192) + std::sqrt((lt - ld) * 0.01) * 64.0 / 127.0, 1e-5);
}

// ---------------------------------------------------------------------------------------------
// Evaluation mode

TEST(EvaluationMode, FromTheFlagsAndTheContentType) {
    struct Case {
        bool area, high, linear;
        uint32_t mode;
    } cases[] = {
        {true, true, false, 1},  {true, true, true, 1},    {true, false, false, 3},
        {true, false, true, 3},  {false, true, true, 2},   {false, true, false, 5},
        {false, false, true, 4}, {false, false, false, 0},
    };
    for (const Case& c : cases) {
        for (uint32_t type : {0u, 1u, 2u, 3u, 4u}) {
            TavrelAlgo e;
            e.contentType = type;
            e.curveParams.areaSplineEnable = c.area;
            e.curveParams.highAreaSplineEnable = c.high;
            e.curveParams.linearEnable = c.linear;
            e.curveParams.p = 4.5f;
            e.toneCurve.highAreaBaseTail = true;
            e.SetToneMapping(e.toneCurve);
            const uint32_t expected = (type == 2 || type == 3) ? 3u : c.mode;
            EXPECT_EQ(e.toneCurve.curveMode, expected) << c.area << c.high << c.linear << type;
            EXPECT_EQ(e.toneCurve.p, 4.5f);
            EXPECT_FALSE(e.toneCurve.highAreaBaseTail);

            // Another record gets the parameters but keeps its mode; the engine's mode is
            // recomputed from toneCurve's own flags.
            cuva_curve other{};
            other.curveMode = 4;
            e.toneCurve.curveMode = 99;
            e.SetToneMapping(other);
            EXPECT_EQ(other.curveMode, 4u);
            EXPECT_EQ(other.p, 4.5f);
            EXPECT_EQ(e.toneCurve.curveMode, expected);
            e.toneCurve.curveMode = 99;
            e.CheckToneMapping();
            EXPECT_EQ(e.toneCurve.curveMode, expected);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Evaluation

// A record with distinguishable pieces: constant area pieces and line, a constant high piece 0
// and a genuine cubic as high piece 1.
cuva_curve PieceRecord() {
    cuva_curve r{};
    r.p = 4.0f;
    r.m = 2.4f;
    r.a = 0.9f;
    r.b = 0.01f;
    r.n = 1.0f;
    r.K1 = r.K2 = r.K3 = 1.0f;
    r.areaTh[0] = 0.25f;
    r.areaTh[1] = 0.5f;
    r.areaTh[2] = 0.625f;
    r.areaCoef[0][3] = 0.2f;
    r.areaCoef[1][3] = 0.3f;
    r.areaLowSlope = 0.0f;
    r.areaLowOffset = 0.05f;
    r.linearSlope = 0.5f;
    r.highAreaTh[0] = 0.75f;
    r.highAreaTh[1] = 0.8125f;
    r.highAreaTh[2] = 0.875f;
    r.highAreaCoef[0][3] = 0.6f;
    const float piece1[4] = {1.0f, -0.5f, 2.5f, 0.7f};
    for (int k = 0; k < 4; ++k) {
        r.highAreaCoef[1][k] = piece1[k];
    }
    return r;
}

// High piece 1 of PieceRecord at x from its start, and its straight continuation beyond w.
double HighPiece1(double x) {
    return ((1.0 * x - 0.5) * x + 2.5) * x + 0.7;
}
double HighTail(double L) {
    const double w = 0.0625;
    const double slope = (3.0 * w - 1.0) * w + 2.5;
    return HighPiece1(w) + slope * (L - 0.875);
}

TEST(Evaluation, EveryBreakpointBelongsToThePieceBelowIt) {
    enum What { kLine, kArea0, kArea1, kBase, kHigh0, kHigh1, kTail, kLinear };
    struct Case {
        uint32_t mode;
        float L;
        What what;
    } cases[] = {
        {1, 0.0f, kLine},       {1, 0.25f, kLine},        {1, Up(0.25f), kArea0},
        {1, 0.5f, kArea0},      {1, Up(0.5f), kArea1},    {1, 0.625f, kArea1},
        {1, Up(0.625f), kBase}, {1, 0.7f, kBase},         {1, 0.75f, kBase},
        {1, Up(0.75f), kHigh0}, {1, 0.8125f, kHigh0},     {1, Up(0.8125f), kHigh1},
        {1, 0.875f, kHigh1},    {1, Up(0.875f), kTail},   {1, 1.0f, kTail},
        {3, 0.25f, kLine},      {3, Up(0.25f), kArea0},   {3, 0.625f, kArea1},
        {3, Up(0.625f), kBase}, {3, 0.8f, kBase},         {3, 1.0f, kBase},
        {5, 0.25f, kBase},      {5, 0.75f, kBase},        {5, Up(0.75f), kHigh0},
        {5, 0.8125f, kHigh0},   {5, Up(0.8125f), kHigh1}, {5, 0.875f, kHigh1},
        {5, Up(0.875f), kTail}, {5, 0.95f, kTail},        {5, 1.0f, kTail},
        {2, 0.0f, kLinear},     {2, 0.05f, kLinear},      {2, Up(0.05f), kBase},
        {2, 0.8f, kHigh0},      {2, 1.0f, kTail},         {4, 0.05f, kLinear},
        {4, Up(0.05f), kBase},  {4, 0.8f, kBase},         {0, 0.25f, kBase},
        {0, 0.8f, kBase},       {6, 0.8f, kBase},         {7, 0.3f, kBase},
        {1000, 0.9f, kBase},
    };
    TavrelAlgo e;
    for (const Case& c : cases) {
        cuva_curve r = PieceRecord();
        r.curveMode = c.mode;
        const float y = e.CalcCurve(c.L, &r);
        double expected = 0.0;
        switch (c.what) {
            case kLine:
                expected = 0.05;
                break;
            case kArea0:
                expected = 0.2f;
                break;
            case kArea1:
                expected = 0.3f;
                break;
            case kBase:
                expected = Base(e, r, c.L);
                break;
            case kHigh0:
                expected = 0.6f;
                break;
            case kHigh1:
                expected = HighPiece1(static_cast<double>(c.L) - 0.8125);
                break;
            case kTail:
                expected = HighTail(c.L);
                break;
            case kLinear:
                expected = 0.5f * c.L;
                break;
        }
        EXPECT_NEAR(y, expected, 1e-6) << "mode " << c.mode << " L " << c.L;
    }
}

// A piece is taken only when the input lies strictly above its start and at most at its end, so
// a record with a NaN breakpoint falls through to what lies above the pair instead of a piece.
TEST(Evaluation, NaNBreakpointSelectsNoAreaPiece) {
    TavrelAlgo e;
    cuva_curve c{};
    c.p = 4.0f;
    c.m = 2.4f;
    c.a = 0.8f;
    c.n = c.K1 = c.K2 = c.K3 = 1.0f;
    c.areaCoef[0][3] = c.areaCoef[1][3] = 5.0f;  // a piece would answer 5
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (uint32_t mode : {1u, 3u}) {
        c.curveMode = mode;
        // Above the pair: the upper part in mode 1, the base curve in mode 3.
        auto upper = [&](float L) { return mode == 1 ? e.VaryMax(L, &c) : Base(e, c, L); };
        c.areaTh[0] = nan, c.areaTh[1] = 0.4f, c.areaTh[2] = 0.5f;
        EXPECT_EQ(e.CalcCurve(0.3f, &c), upper(0.3f)) << mode;
        c.areaTh[0] = 0.2f, c.areaTh[1] = nan;
        EXPECT_EQ(e.CalcCurve(0.45f, &c), upper(0.45f)) << mode;
    }
}

// A table evaluates the base curve's powers only where the result reads them, and takes the
// powers of an input equal to the one before it from that one. Against the scalar evaluation,
// which always takes them, bit for bit: every mode, breakpoints in order, reversed or NaN in any
// position, the base tail on and off, and inputs on, around and between the breakpoints
// (repeated, NaN and out of range among them).
TEST(Evaluation, TableEvaluationIsTheScalarCurveAtEveryInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Breaks {
        const char* name;
        float area[3];
        float high[3];
    } breaks[] = {
        {"in order", {0.25f, 0.5f, 0.625f}, {0.75f, 0.8125f, 0.875f}},
        {"reversed", {0.625f, 0.5f, 0.25f}, {0.875f, 0.8125f, 0.75f}},
        {"area 0 NaN", {nan, 0.5f, 0.625f}, {0.75f, 0.8125f, 0.875f}},
        {"area 1 NaN", {0.25f, nan, 0.625f}, {0.75f, 0.8125f, 0.875f}},
        {"area 2 NaN", {0.25f, 0.5f, nan}, {0.75f, 0.8125f, 0.875f}},
        {"high 0 NaN", {0.25f, 0.5f, 0.625f}, {nan, 0.8125f, 0.875f}},
        {"high 1 NaN", {0.25f, 0.5f, 0.625f}, {0.75f, nan, 0.875f}},
        {"high 2 NaN", {0.25f, 0.5f, 0.625f}, {0.75f, 0.8125f, nan}},
        {"overlapping", {0.25f, 0.8f, 0.9f}, {0.1f, 0.3f, 0.2f}},
    };
    std::vector<float> L = {0.0f, -0.1f, 0.01f, 0.05f, Up(0.05f), 1.0f, 1.5f, nan, nan, 0.7f, 0.7f};
    for (const Breaks& b : breaks) {
        for (int k = 0; k < 3; ++k) {
            for (float t : {b.area[k], b.high[k]}) {
                L.insert(L.end(), {t, t, Up(t), std::nextafter(t, -1.0f)});
            }
        }
    }
    for (int i = 0; i <= 64; ++i) {
        L.push_back(static_cast<float>(i) / 64.0f);
    }
    TavrelAlgo e;
    for (const Breaks& b : breaks) {
        for (uint32_t mode = 0; mode <= 6; ++mode) {
            for (bool tail : {false, true}) {
                for (float n : {1.0f, 0.9f}) {
                    cuva_curve r = PieceRecord();
                    std::copy(b.area, b.area + 3, r.areaTh);
                    std::copy(b.high, b.high + 3, r.highAreaTh);
                    r.curveMode = mode;
                    r.highAreaBaseTail = tail;
                    r.n = n;
                    std::vector<float> table(L.size());
                    tavrel::curve::EvalCurveAll(r, L.data(), table.data(),
                                                static_cast<int>(L.size()));
                    for (size_t i = 0; i < L.size(); ++i) {
                        const float scalar = e.CalcCurve(L[i], &r);
                        const bool same = std::memcmp(&scalar, &table[i], sizeof(float)) == 0 ||
                                          (std::isnan(scalar) && std::isnan(table[i]));
                        EXPECT_TRUE(same)
                            << b.name << ", mode " << mode << ", tail " << tail << ", n " << n
                            << ", L " << L[i] << ": " << table[i] << " instead of " << scalar;
                    }
                }
            }
        }
    }
}

TEST(Evaluation, BaseValueAndTailOfTheUpperPart) {
    TavrelAlgo e;
    cuva_curve r = PieceRecord();
    // The tail continues piece 1 with its end value and slope, and is not limited to 1.
    const float end = e.VaryMax(0.875f, &r);
    EXPECT_NEAR(e.VaryMax(Up(0.875f), &r), end, 1e-6);
    EXPECT_GT(e.VaryMax(1.0f, &r), 1.0f);
    const float d = 1.0f / 1024.0f;
    const double slope = (e.VaryMax(0.875f + d, &r) - static_cast<double>(end)) / d;
    EXPECT_NEAR(slope, (3.0 * 0.0625 - 1.0) * 0.0625 + 2.5, 1e-3);
    // With the base tail, F above the pair.
    r.highAreaBaseTail = true;
    EXPECT_EQ(e.VaryMax(0.95f, &r), Base(e, r, 0.95f));

    // F itself: the default-parameter base curve in closed form.
    for (float L : {0.0f, 0.1f, 0.5f, 1.0f}) {
        const double h = 4.0 * L / (3.0 * L + 1.0);
        EXPECT_NEAR(Base(e, r, L), 0.9 * std::pow(h, 2.4) + 0.01, 1e-6) << L;
    }
}

TEST(Evaluation, OutputAndSampledTableOfTheEngineCurve) {
    TavrelAlgo e;
    const cuva_curve r = PieceRecord();
    std::memcpy(&e.curveParams, &r, sizeof(tavrel::CurveParams));
    e.curveParams.areaSplineEnable = true;
    e.SetToneMapping(e.toneCurve);
    ASSERT_EQ(e.toneCurve.curveMode, 3u);
    EXPECT_EQ(e.CalcOutput(0.3), static_cast<double>(0.2f));
    EXPECT_EQ(e.CalcOutput(0.95), static_cast<double>(Base(e, r, 0.95f)));

    // The sampled table is of the base curve: the local record's mode stays 0.
    hdmd::HdrRegister reg{};
    e.curveParams.a = 2.0f;
    e.CalcGTM(&reg);
    EXPECT_EQ(reg.degammaLut[0], 41);  // 0.01 * 4095 = 40.95, rounded half up
    cuva_curve half = r;
    half.a = 2.0f;
    EXPECT_EQ(reg.degammaLut[64],
              static_cast<int>(std::fma(Base(e, half, 0.25f), 4095.0, 0.5)));  // not the line
    EXPECT_EQ(reg.degammaLut[256], 4095);                                      // F(1) = 2.01
}

// ---------------------------------------------------------------------------------------------
// Spline pairs

// The working record of a frame's curve, built as the frame build does but kept for inspection
// (the frame build drops highAreaBaseTail).
cuva_curve WorkingCurve(Frame& f, double nits) {
    f.e->maxDisplayLum = nits;
    f.e->masterMaxPq = f.e->TfPqInverse(0.4);
    f.e->curMetadata = &f.md;
    float lum[3] = {static_cast<float>(f.e->TfPqInverse(nits * 0.0001)), 0.0f,
                    static_cast<float>(f.e->masterMaxPq)};
    cuva_curve w{};
    float d = 0.0f;
    float s = 0.0f;
    f.e->GetCuvaBaseParameter(lum, &w, &d, &s);
    f.e->splineMaxDisplayPq = d;
    f.e->GetCuva3Spline(&f.md, d, s, &w);
    return w;
}

// Value and slope of a stored piece [c, q, l, k] at x.
double PieceAt(const float* c, double x) {
    return ((c[0] * x + c[1]) * x + c[2]) * x + c[3];
}
double PieceSlopeAt(const float* c, double x) {
    return (3.0 * c[0] * x + 2.0 * c[1]) * x + c[2];
}

float DecodedTh(uint32_t th1, uint32_t w2, uint32_t w3, int k) {
    const float t1 = static_cast<float>(th1) * kInv4095;
    const float t2 = std::fmaf(static_cast<float>(w2), kInv4092, t1);
    const float t3 = std::fmaf(static_cast<float>(w3), kInv4092, t2);
    return k == 0 ? t1 : (k == 1 ? t2 : t3);
}

TEST(Splines, DefaultAreaPairFromTheAverage) {
    struct Case {
        uint32_t avg;
        float f, g;
    } cases[] = {
        {0, 0.25f, 1.0f},
        {1228, 0.25f, 1.0f},
        {1843, static_cast<float>(0.25 - 0.15 * (1843.0 / 4095.0 * 10.0 / 3.0 - 1.0)),
         static_cast<float>(1.0 - 0.04 * (1843.0 / 4095.0 * 10.0 / 3.0 - 1.0))},
        {2457, 0.1f, 0.96f},
        {4000, 0.1f, 0.96f},
    };
    for (double nits : {203.0, 500.0, 1000.0, 4000.0}) {
        for (const Case& c : cases) {
            Frame f;
            f.md.average_maxrgb = c.avg;
            const cuva_curve w = WorkingCurve(f, nits);
            SCOPED_TRACE(testing::Message() << "avg " << c.avg << " nits " << nits);
            EXPECT_NEAR(w.areaTh[0], c.f, 2e-7);
            EXPECT_EQ(w.areaTh[1], static_cast<float>(w.areaTh[0] + 0.15));
            EXPECT_NEAR(w.areaTh[2], w.areaTh[0] + 0.225, 1e-6);
            EXPECT_NEAR(w.areaLowSlope, c.g, 2e-7);
            EXPECT_EQ(w.areaLowOffset, 0.0f);
            // Line value at the start, base curve at the end; enabled when the middle value
            // (on the chord) lies strictly between.
            const float y1 = w.areaLowSlope * w.areaTh[0];
            const float y3 = Base(*f.e, w, w.areaTh[2]);
            const double y2 = y1 + (y3 - y1) * (w.areaTh[1] - w.areaTh[0]) /
                                       static_cast<double>(w.areaTh[2] - w.areaTh[0]);
            EXPECT_EQ(w.areaCoef[0][3], y1);
            EXPECT_NEAR(w.areaCoef[1][3], y2, 1e-6);
            EXPECT_EQ(w.areaSplineEnable, y1 < y2 && y2 < y3);
            EXPECT_FALSE(w.highAreaSplineEnable);
        }
    }
}

// A carried set adapted to a 200-nit display with a gain far above its ceiling, and bright
// content whose peak lies above the display's.
void GainAboveCeiling(Frame& f, uint32_t deltaMode) {
    f.md.average_maxrgb = 3000;
    f.md.targeted_system_display_maximum_luminance[0] = 2000;
    f.md.Base_flag[0] = 1;
    f.md.mp[0] = 12288;  // p 7.5, ceiling 0.54
    f.md.mm[0] = 24;
    f.md.ma[0] = 1023;
    f.md.mn[0] = 10;
    f.md.K1[0] = f.md.K2[0] = f.md.K3[0] = 1;
    f.md.Deltamode[0] = deltaMode;
}

TEST(Splines, LimitedGainMovesTheDefaultPairUp) {
    // The pair slides toward the content peak and its start slope toward 1.
    Frame f;
    GainAboveCeiling(f, 0);
    const cuva_curve w = WorkingCurve(f, 200.0);
    ASSERT_GT(w.a, tavrel::curve::GainCeiling(w.p));
    ASSERT_GT(f.e->maxSourcePq, f.e->maxDisplayPq);
    EXPECT_GT(w.areaTh[0], 0.1f);
    EXPECT_LT(w.areaTh[0], f.e->maxSourcePq);
    EXPECT_GT(w.areaLowSlope, 0.96f);
    EXPECT_LT(w.areaLowSlope, 1.0f);
    EXPECT_EQ(w.areaTh[1], static_cast<float>(w.areaTh[0] + 0.15));
    const double t = (w.areaLowSlope - 0.96) / 0.04;
    EXPECT_NEAR(w.areaTh[0], 0.1 + t * (f.e->maxSourcePq - 0.1), 1e-6);

    Frame g;
    GainAboveCeiling(g, 3);  // no adjustment above Deltamode 2
    EXPECT_EQ(WorkingCurve(g, 200.0).areaTh[0], 0.1f);
}

TEST(Splines, AreaSegmentReplacesTheDefault) {
    struct Case {
        uint32_t mb;
        float slope, offset;
        bool enabled;
    } cases[] = {
        {252, 1.0f, 0.0f, true},
        {200, 50.0f * static_cast<float>(1.0 / 63.0), 0.0f, true},
        // Slope exactly 1 and offset 0.1: the start lies above the diagonal and the pair fails;
        // the default pair is still not built.
        {255, 63.0f * static_cast<float>(1.0 / 63.0),
         static_cast<float>(0.3) * static_cast<float>(1.0 / 3.0), false},
    };
    for (const Case& c : cases) {
        Frame f;
        f.md.Deltamode[0] = 4;  // clipping allowed, no gain adjustment
        f.Segment(0, 0, c.mb, 409, 409, 818, 128);
        f.Segment(1, 1, 0, 3000, 200, 300, 0);  // a failing high-area segment changes nothing
        const cuva_curve w = WorkingCurve(f, 1000.0);
        SCOPED_TRACE(c.mb);
        EXPECT_EQ(w.areaLowOffset, c.offset);
        EXPECT_EQ(w.areaSplineEnable, c.enabled);
        EXPECT_FALSE(w.highAreaSplineEnable);
        if (c.enabled) {
            EXPECT_EQ(w.areaLowSlope, c.slope);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(w.areaTh[k], DecodedTh(409, 409, 818, k));
            }
            // Clipped to the diagonal at its end: b was lowered so that F(t3) = t3.
            EXPECT_NEAR(Base(*f.e, w, w.areaTh[2]), w.areaTh[2], 1e-6);
            EXPECT_LT(w.b, 0.0f);
        } else {
            EXPECT_EQ(w.areaTh[0], 0.0f);
            EXPECT_EQ(w.areaTh[2], 0.0f);
        }
    }
    EXPECT_EQ(cases[2].slope, 1.0f);
    EXPECT_NEAR(cases[2].offset, 0.1f, 1e-7);
}

TEST(Splines, AreaSegmentMovedUpByALimitedGain) {
    // Every breakpoint moves up by the same amount and the start slope toward 1.
    Frame f;
    GainAboveCeiling(f, 0);
    f.Segment(0, 0, 120, 409, 409, 818, 128);
    const cuva_curve w = WorkingCurve(f, 200.0);
    ASSERT_GT(w.a, tavrel::curve::GainCeiling(w.p));
    const float d = w.areaTh[0] - DecodedTh(409, 409, 818, 0);
    EXPECT_GT(d, 0.0f);
    EXPECT_NEAR(w.areaTh[1] - DecodedTh(409, 409, 818, 1), d, 1e-6);
    EXPECT_NEAR(w.areaTh[2] - DecodedTh(409, 409, 818, 2), d, 1e-6);
    EXPECT_GT(w.areaLowSlope, 30.0f / 63.0f);
}

TEST(Splines, HighAreaSegments) {
    enum Ends { kBaseCurve, kStretched, kAsCoded };
    struct Case {
        const char* what;
        uint32_t mode, deltaMode, th1, w2, w3;
        double nits;
        Ends ends;
        bool baseTail;
    } cases[] = {
        {"mode 3 ends on the base curve", 3, 0, 2662, 200, 300, 1000.0, kBaseCurve, true},
        {"mode 1 stretched to the peak", 1, 0, 2252, 100, 100, 500.0, kStretched, false},
        {"mode 2 stretched to the peak", 2, 0, 2252, 100, 100, 500.0, kStretched, false},
        {"mode 1 not stretched with Deltamode 2", 1, 2, 2252, 100, 100, 500.0, kAsCoded, false},
        {"mode 2 not stretched with Deltamode 2", 2, 2, 2252, 100, 100, 500.0, kAsCoded, false},
        {"mode 1 beyond the peak", 1, 0, 2662, 200, 300, 1000.0, kAsCoded, false},
    };
    for (const Case& c : cases) {
        Frame f;
        f.md.Deltamode[0] = c.deltaMode;
        f.Segment(0, c.mode, c.mode == 2 ? 20 : 0, c.th1, c.w2, c.w3, 128);
        const cuva_curve w = WorkingCurve(f, c.nits);
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(w.highAreaSplineEnable);
        EXPECT_TRUE(w.areaSplineEnable);  // the default area pair stays
        EXPECT_EQ(w.highAreaBaseTail, c.baseTail);
        const float* th = w.highAreaTh;
        const float peak = f.e->splineMaxDisplayPq;
        EXPECT_EQ(th[0], DecodedTh(c.th1, c.w2, c.w3, 0));
        if (c.ends == kStretched) {
            EXPECT_EQ(th[2], peak);
            EXPECT_EQ(th[1], static_cast<float>(th[0] + 0.5 * (peak - th[0])));
        } else {
            EXPECT_EQ(th[1], DecodedTh(c.th1, c.w2, c.w3, 1));
            EXPECT_EQ(th[2], DecodedTh(c.th1, c.w2, c.w3, 2));
        }
        // Leaves the base curve with its slope at the start.
        const float* p0 = w.highAreaCoef[0];
        const float* p1 = w.highAreaCoef[1];
        EXPECT_EQ(p0[3], Base(*f.e, w, th[0]));
        EXPECT_EQ(p0[2], static_cast<float>(tavrel::curve::BaseSlope(w, th[0])));
        const double w1 = th[2] - th[1];
        if (c.ends == kBaseCurve) {
            EXPECT_NEAR(PieceAt(p1, w1), Base(*f.e, w, th[2]), 2e-6);
            EXPECT_NEAR(PieceSlopeAt(p1, w1), tavrel::curve::BaseSlope(w, th[2]), 1e-3);
        } else {
            EXPECT_NEAR(PieceAt(p1, w1), peak, 2e-6);  // ends at the display peak
            if (c.ends == kAsCoded && c.nits == 500.0) {
                EXPECT_GT(peak, th[2]);  // above the diagonal
            }
        }
    }
}

TEST(Splines, HighAreaStartsAtTheEndOfAnEnabledAreaPair) {
    struct Case {
        uint32_t th1, w2, w3;
        bool moved;
    } cases[] = {
        {1638, 818, 409, true},   // starts at 0.4, inside the default pair ending at 0.475
        {2252, 100, 100, false},  // starts above it
    };
    for (const Case& c : cases) {
        Frame f;
        f.Segment(0, 1, 0, c.th1, c.w2, c.w3, 128);
        const cuva_curve w = WorkingCurve(f, 500.0);
        ASSERT_TRUE(w.areaSplineEnable);
        ASSERT_TRUE(w.highAreaSplineEnable);
        EXPECT_EQ(w.highAreaTh[0], c.moved ? w.areaTh[2] : DecodedTh(c.th1, c.w2, c.w3, 0));
    }
}

// Builds the frame's curve and checks it over the whole input range: finite everywhere,
// continuous at every breakpoint of every enabled pair, and never falling.
void CheckShape(Frame& f, double nits) {
    f.Build(nits);
    const cuva_curve& c = f.e->toneCurve;
    std::vector<float> breaks;
    if (c.areaSplineEnable) {
        breaks.insert(breaks.end(), c.areaTh, c.areaTh + 3);
    }
    if (c.highAreaSplineEnable) {
        breaks.insert(breaks.end(), c.highAreaTh, c.highAreaTh + 3);
    }
    for (float t : breaks) {
        if (t > 0.0f && t < 1.0f) {
            EXPECT_NEAR(f.Eval(t), f.Eval(Up(t)), 3e-6) << "break " << t;
        }
    }
    std::vector<float> xs;
    constexpr int kSteps = 1 << 16;
    for (int i = 0; i <= kSteps; ++i) {
        xs.push_back(static_cast<float>(i) / kSteps);
    }
    for (float t : breaks) {
        xs.push_back(t);
        xs.push_back(Up(t));
        xs.push_back(std::nextafter(t, -1.0f));
    }
    std::sort(xs.begin(), xs.end());
    float last = -1.0f;
    int falls = 0;
    for (float x : xs) {
        const float y = f.Eval(x);
        ASSERT_TRUE(std::isfinite(y)) << x;
        if (y < last - 1e-6f && ++falls < 4) {
            ADD_FAILURE() << "falls at " << x << ": " << last << " -> " << y;
        }
        last = std::fmax(last, y);
    }
}

TEST(Splines, EveryEnabledPairIsContinuousAndNeverFalls) {
    struct Seg {
        uint32_t mode, mb, th1, w2, w3, strength;
    };
    struct Case {
        const char* what;
        uint32_t avg, deltaMode;
        double nits;
        std::vector<Seg> segs;
        bool area, high;  // expected enable flags
    } cases[] = {
        {"default, low average", 1000, 0, 500.0, {}, true, false},
        {"default, middle average", 1843, 0, 1000.0, {}, true, false},
        {"default, high average", 3000, 0, 203.0, {}, true, false},
        {"area segment", 1000, 4, 1000.0, {{0, 252, 409, 409, 818, 128}}, true, false},
        {"area segment, gentler", 1000, 4, 1000.0, {{0, 200, 409, 409, 818, 200}}, true, false},
        {"mode 3", 1000, 0, 1000.0, {{3, 0, 2662, 200, 300, 128}}, true, true},
        {"mode 1 stretched", 1000, 0, 500.0, {{1, 0, 2252, 100, 100, 128}}, true, true},
        {"mode 2 not stretched", 1000, 2, 500.0, {{2, 20, 2252, 100, 100, 160}}, true, true},
        {"mode 1, start moved", 1000, 0, 500.0, {{1, 0, 1638, 818, 409, 200}}, true, true},
        {"area and high segments",
         1000,
         4,
         1000.0,
         {{0, 252, 409, 409, 818, 128}, {1, 0, 2662, 200, 300, 100}},
         true,
         true},
        {"weak strength", 1000, 0, 1000.0, {{1, 0, 2662, 200, 300, 100}}, true, true},
    };
    for (const Case& c : cases) {
        Frame f;
        f.md.average_maxrgb = c.avg;
        f.md.Deltamode[0] = c.deltaMode;
        for (size_t j = 0; j < c.segs.size(); ++j) {
            const Seg& s = c.segs[j];
            f.Segment(static_cast<int>(j), s.mode, s.mb, s.th1, s.w2, s.w3, s.strength);
        }
        SCOPED_TRACE(c.what);
        CheckShape(f, c.nits);
        EXPECT_EQ(f.cp().areaSplineEnable, c.area);
        EXPECT_EQ(f.cp().highAreaSplineEnable, c.high);
    }
}

TEST(Splines, CoincidingBreakpointsOrUndefinedSlopesFailTheFit) {
    struct Case {
        const char* what;
        uint32_t mode, th1, w2, w3;
        bool areaFails;
    } cases[] = {
        {"area segment, zero first width", 0, 409, 0, 818, true},
        {"area segment, zero second width", 0, 409, 409, 0, true},
        {"high segment, zero first width", 3, 2662, 0, 300, false},
        {"high segment, zero second width", 3, 2662, 200, 0, false},
        {"high segment from 0: the base slope there is 0/0", 3, 0, 200, 300, false},
    };
    for (const Case& c : cases) {
        Frame f;
        f.md.Deltamode[0] = 4;
        f.Segment(0, c.mode, c.mode == 0 ? 252 : 0, c.th1, c.w2, c.w3, 200);
        SCOPED_TRACE(c.what);
        CheckShape(f, 1000.0);
        const auto& cp = f.cp();
        EXPECT_FALSE(cp.highAreaSplineEnable);
        EXPECT_EQ(cp.areaSplineEnable, !c.areaFails);
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(std::isfinite(cp.areaCoef[k][i]));
                EXPECT_TRUE(std::isfinite(cp.highAreaCoef[k][i]));
            }
        }
        EXPECT_TRUE(std::isfinite(cp.areaLowSlope));
    }
}

TEST(Splines, LaterSegmentOfTheSameKindReplacesOrClears) {
    Frame f;
    f.Segment(0, 1, 0, 2252, 100, 100, 128);
    f.Segment(1, 3, 0, 2662, 200, 300, 128);
    cuva_curve w = WorkingCurve(f, 1000.0);
    ASSERT_TRUE(w.highAreaSplineEnable);
    EXPECT_EQ(w.highAreaTh[0], DecodedTh(2662, 200, 300, 0));
    EXPECT_TRUE(w.highAreaBaseTail);

    f.md.P3Spline_Strength[0][1] = 0;  // the second fit fails: the pair is dropped, the first
    w = WorkingCurve(f, 1000.0);       // success's breakpoints stay
    EXPECT_FALSE(w.highAreaSplineEnable);
    EXPECT_EQ(w.highAreaTh[0], DecodedTh(2252, 100, 100, 0));
}

TEST(Splines, HighBreakpointsAroundAPosition) {
    Frame f;
    f.Segment(0, 0, 0, 100, 100, 100, 0);  // area segments are skipped
    f.Segment(1, 2, 0, 2000, 300, 400, 0);
    const float t1 = DecodedTh(2000, 300, 400, 0);
    const float t2 = DecodedTh(2000, 300, 400, 1);
    const float t3 = DecodedTh(2000, 300, 400, 2);
    const float d = 400.0f * kInv4092;
    struct Case {
        float x;
        float th[3];
    } cases[] = {
        {0.3f, {0.3f - 2.0f * d, 0.3f - d, t3}},
        {t1, {t1, (t3 + t1) * 0.5f, t3}},
        {std::nextafter(t2, 0.0f), {t1, (t3 + t1) * 0.5f, t3}},
        {t2, {t1, t2, t3}},
        {0.9f, {t1, t2, t3}},
    };
    for (const Case& c : cases) {
        int found = 0;
        float th[3] = {-1.0f, -1.0f, -1.0f};
        f.e->SetHigh3Spline(&f.md, 0, c.x, found, th);
        EXPECT_EQ(found, 1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(th[k], c.th[k], 1e-7) << c.x << " " << k;
        }
    }
    int found = 0;
    float th[3] = {-1.0f, -1.0f, -1.0f};
    f.e->SetHigh3Spline(&f.md, 1, 0.5f, found, th);  // set 1 has no segments
    EXPECT_EQ(found, 0);
    EXPECT_EQ(th[0], -1.0f);
}

TEST(Splines, RefitOfALimitedGain) {
    TavrelAlgo e;
    auto make = [] {
        cuva_curve r{};
        r.p = 4.0f;
        r.m = 2.4f;
        r.n = 1.0f;
        r.K1 = r.K2 = r.K3 = 1.0f;
        r.a = tavrel::curve::GainCeiling(4.0f);
        r.b = 0.02f;
        r.aLimited = 1;
        r.areaSplineEnable = true;
        r.areaTh[0] = 0.2f;
        r.areaTh[1] = 0.35f;
        r.areaTh[2] = 0.425f;
        r.areaLowSlope = 0.9f;
        return r;
    };
    const float display = 0.78f;
    const float source = 0.8f;
    // Gated by the flag, the exponents and the area pair.
    for (int gate = 0; gate < 4; ++gate) {
        cuva_curve r = make();
        r.aLimited = gate == 0 ? 0 : 1;
        r.m = gate == 1 ? 2.5f : 2.4f;
        r.n = gate == 2 ? 1.1f : 1.0f;
        r.areaSplineEnable = gate != 3;
        const cuva_curve before = r;
        e.AdjustCuvaParameter(display, source, &r);
        EXPECT_EQ(r.a, before.a) << gate;
        EXPECT_EQ(r.b, before.b) << gate;
        EXPECT_EQ(r.areaLowSlope, before.areaLowSlope) << gate;
        EXPECT_EQ(r.areaTh[0], before.areaTh[0]) << gate;
    }
    cuva_curve r = make();
    const cuva_curve before = r;
    e.AdjustCuvaParameter(display, source, &r);
    const double t = (r.areaLowSlope - 0.9) / 0.1;  // the share of the headroom taken
    const double peak = Base(e, before, source) / source;
    EXPECT_NEAR(t, (display / source - peak) / (1.0 - peak), 1e-5);
    EXPECT_GT(t, 0.1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(r.areaTh[k] - before.areaTh[k], t * (source - 0.2), 1e-6);
    }
    EXPECT_NEAR(r.b, 0.02 * (1.0 - t), 1e-7);
    // The peak value stays: the offset moves into the gain.
    EXPECT_NEAR(Base(e, r, source), Base(e, before, source), 1e-6);
}

TEST(Splines, NoMetadataReadsAsAllZero) {
    // Between frames the engine holds no metadata; the builders then see an all-zero record.
    Frame zero;
    zero.md = CuvaMetadata{};
    const cuva_curve expected = WorkingCurve(zero, 500.0);

    TavrelAlgo e;
    e.maxDisplayLum = 500.0;
    e.masterMaxPq = e.TfPqInverse(0.4);
    ASSERT_EQ(e.curMetadata, nullptr);
    float lum[3] = {static_cast<float>(e.TfPqInverse(0.05)), 0.0f,
                    static_cast<float>(e.masterMaxPq)};
    cuva_curve w{};
    float d = 0.0f;
    float s = 0.0f;
    e.GetCuvaBaseParameter(lum, &w, &d, &s);
    e.splineMaxDisplayPq = d;
    e.GetCuva3Spline(nullptr, d, s, &w);
    EXPECT_EQ(w.p, expected.p);
    EXPECT_EQ(w.a, expected.a);
    EXPECT_EQ(w.areaSplineEnable, expected.areaSplineEnable);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(w.areaTh[k], expected.areaTh[k]);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w.areaCoef[1][i], expected.areaCoef[1][i]);
    }
    float th[3] = {0.4f, 0.5f, 0.6f};
    EXPECT_TRUE(e.SplineAreaSpec(w, 0.5f, th, 0.0f));
    TavrelAlgo::SplineHighParam high{0.0f, 0.0f, 3, 0.0f, th};
    e.SplineHighareaSpec(high, w);
    EXPECT_EQ(e.Calc3SplineCurve(nullptr, d, s, 0, &w), 0);
}

}  // namespace
