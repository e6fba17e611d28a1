// The spline pairs of the CUVA tone curve.
//
// The spline pairs that reshape the base curve: the default area pair, the pairs carried by the
// metadata segments, their installation into a curve record and the check that they never fall.
#include <cmath>
#include <cstring>

#include "curve/CurveMath.h"
#include "numeric/FixedPoint.h"

namespace tavrel {
namespace curve {

// Only the first code is an absolute position; the second and third are increments on the
// breakpoint before them, so the three come out in non-decreasing order whatever the metadata
// holds. Two of them coincide when an increment is 0.
void DecodeBreakpoints(const CuvaMetadata& meta, int set, int seg, float th[3]) {
    const uint32_t* raw = meta.P3Spline_TH[set][seg];
    th[0] = static_cast<float>(raw[0]) * kInv4095f;
    th[1] = std::fmaf(static_cast<float>(raw[1]), kInv4092f, th[0]);
    th[2] = std::fmaf(static_cast<float>(raw[2]), kInv4092f, th[1]);
}

// Turns the raw codes of one segment into the values the spline builders take. The mode decides
// how the TH_MB byte is read, and the offset stays 0 outside mode 0 because the segment starts
// zeroed.
Segment DecodeSegment(const CuvaMetadata& meta, int set, int seg) {
    Segment s{};
    DecodeBreakpoints(meta, set, seg, s.th);
    // Maps the code linearly onto -1 to 1: 0 gives -1 and 255 gives about 1. No integer code gives
    // exactly 0, since 127 and 128 land just either side of it.
    s.strength =
        std::fmaf(static_cast<float>(2 * meta.P3Spline_Strength[set][seg]), kInv255f, -1.0f);
    const uint32_t mb = meta.P3Spline_TH_MB[set][seg];
    switch (meta.P3Spline_TH_mode[set][seg]) {
        case 0:
            // Mode 0 packs two values: the upper bits are the slope and the low two bits an offset
            // in thirds of 0.1. For example, 129 gives a slope of 32/63, about 0.508, and an
            // offset of about 0.033.
            s.v = static_cast<float>(mb >> 2) * kInv63f;
            s.offset = static_cast<float>(static_cast<double>(mb & 3u) * 0.1) * kInv3f;
            break;
        case 2:
            // The factor is 1.1/255, the same scale as the default case below, but applied in one
            // double product. The default case rounds to float before its second factor, so the
            // two may differ in the last bit.
            s.v = static_cast<float>(static_cast<double>(mb) * 0.004313725490196078);
            break;
        default:
            s.v = static_cast<float>(static_cast<double>(mb) * 1.1) * kInv255f;
            break;
    }
    return s;
}

}  // namespace curve

namespace {

// Number of segments of a set, limited to the slots a record holds.
int SegmentCount(const CuvaMetadata& meta, int set) {
    // The comparison is made while the count is still unsigned, so a huge value is cut to
    // kSplineSlots and cannot turn negative in the cast.
    const uint32_t n = meta.P3Spline_num[set];
    return n > static_cast<uint32_t>(kSplineSlots) ? kSplineSlots : static_cast<int>(n);
}

// The middle value of a pair: the chord value at t2, moved by strength times half the rise.
float MiddleValue(float strength, const float t[3], float y1, float y3) {
    // With t = {0.2, 0.3, 0.6}, y1 = 0.1 and y3 = 0.5, strength 0 gives the chord value 0.2 and
    // strength 1 gives 0.4. A strong setting can push the result outside y1 to y3; the callers
    // then leave the pair disabled.
    const float w0 = t[1] - t[0];
    const float rise = y3 - y1;
    return std::fmaf(0.5f * strength, rise, y1) + Quot(rise * w0, t[2] - t[0]);
}

}  // namespace

// Installs an area pair and returns 0 only when it may be used, which is how both callers read the
// result. Coefficients and breakpoints are written even when the check fails, so areaSplineEnable,
// set by the caller, decides whether they count. With a null argument the record keeps what it
// had.
float TavrelAlgo::SetCurveSpec(cuva_curve& curve, float* th, float* thOut, float* coef) {
    if (th == nullptr || thOut == nullptr || coef == nullptr) {
        return 1.0f;  // nothing installed: the pair fails
    }
    // Works on a copy, so zeroing a degenerate fit leaves the caller's coefficients as they were.
    float block[8];
    std::memcpy(block, coef, sizeof(block));
    const bool degenerate = curve::FitIsDegenerate(th, block);
    if (degenerate) {
        // Project rule: a degenerate fit stores eight zero coefficients (so areaLowSlope is 0)
        // and fails (result 1). Nothing undefined is left in the record even though the pair is
        // never evaluated.
        std::memset(block, 0, sizeof(block));
    }
    curve::StorePieces(curve.areaCoef, block);
    curve.areaLowSlope = block[2];
    // memmove lets th and thOut be the same array or overlap.
    std::memmove(thOut, th, 3 * sizeof(float));
    return degenerate ? 1.0f : curve::RiseCheck(th, block);
}

float TavrelAlgo::SetHighareaSpec(cuva_curve& curve, SplineHighSpecParam& param) {
    if (param.srcTh == nullptr || param.dstTh == nullptr || param.coef == nullptr) {
        return 1.0f;  // nothing installed: the pair fails
    }
    float block[8];
    std::memcpy(block, param.coef, sizeof(block));
    const bool degenerate = curve::FitIsDegenerate(param.srcTh, block);
    if (degenerate) {
        // Project rule, as in SetCurveSpec: eight zero coefficients, and the fit fails.
        std::memset(block, 0, sizeof(block));
    }
    curve::StorePieces(curve.highAreaCoef, block);
    // The breakpoints go through a local copy, so srcTh and dstTh may overlap and RiseCheck still
    // sees the source values.
    float th[3];
    std::memcpy(th, param.srcTh, sizeof(th));
    std::memcpy(param.dstTh, th, sizeof(th));
    return degenerate ? 1.0f : curve::RiseCheck(th, block);
}

// Picks one parameter set, makes sure a default area pair is in place when that set brings none,
// then applies the set's segments. The default has to come first because Calc3SplineCurve reads
// areaSplineEnable and areaTh when it places high-area pairs.
void TavrelAlgo::GetCuva3Spline(CuvaMetadata* metadata, float maxDisplay, float maxSource,
                                cuva_curve* curve) {
    if (curve == nullptr) {
        return;
    }
    const CuvaMetadata& md = curve::MetadataOrZero(metadata);
    // A set matches when it and the display agree on being at code 2080 or not; the nearest peak
    // is not searched for. A display at 0.6 becomes 2457, so the first flagged set with a target
    // other than 2080 is taken.
    const bool display100 = SaturateToInt(maxDisplay * 4095.0f) == 2080;
    int chosen = -1;
    for (int i = 0; i < kMaxParamSets && chosen < 0; ++i) {
        if (md.P3Spline_flag[i] != 0 &&
            display100 == (md.targeted_system_display_maximum_luminance[i] == 2080)) {
            chosen = i;
        }
    }
    bool areaFromMetadata = false;
    if (chosen >= 0) {
        for (int j = 0; j < SegmentCount(md, chosen); ++j) {
            // One mode 0 segment in the chosen set is enough to skip the default pair, even if
            // that segment is refused later.
            areaFromMetadata = areaFromMetadata || md.P3Spline_TH_mode[chosen][j] == 0;
        }
    }
    if (!areaFromMetadata) {
        float th[3] = {0.0f, 0.0f, 0.0f};
        LowAreaSpline(*curve, th);
        std::memcpy(curve->areaTh, th, sizeof(th));
    }
    if (chosen >= 0) {
        Calc3SplineCurve(metadata, maxDisplay, maxSource, chosen, curve);
    }
}

// Builds the default area pair from the average level: a line of slope g through the origin up to
// t[0], then two pieces that meet the base curve at t[2]. It reads curMetadata and the PQ limits
// of the engine, so these must describe the current frame before the call.
void TavrelAlgo::LowAreaSpline(cuva_curve& curve, float* th) {
    if (th == nullptr) {
        return;
    }
    const CuvaMetadata& md = curve::MetadataOrZero(curMetadata);
    const double avg = static_cast<float>(
        static_cast<double>(static_cast<float>(md.average_maxrgb)) * 0.0002442002442002442);

    // Start breakpoint and slope slide from (0.25, 1) at 0.3 to (0.1, 0.96) at 0.6.
    float f;
    float g;
    if (avg <= 0.3) {
        f = 0.25f;
        g = 1.0f;
    } else if (avg > 0.6) {
        f = 0.1f;
        g = 0.96f;
    } else {
        // u runs from 0 at 0.3 to 1 at 0.6, so both values meet the fixed cases at the ends. An
        // average of 0.45 gives u = 0.5, f = 0.175 and g = 0.98.
        const double u = std::fma(avg, 3.3333333333333335, -1.0);
        f = static_cast<float>(std::fma(-0.15, u, 0.25));
        g = static_cast<float>(std::fma(-0.040000000000000036, u, 1.0));
    }

    // A gain above its ceiling leaves headroom under the display peak: move the pair into it.
    const float aMax = curve::GainCeiling(curve.p);
    if (md.Deltamode[0] <= 2 && md.Base_flag[0] != 0 && curve.a > aMax &&
        curve::ExponentsNearDefault(curve.m, curve.n)) {
        const float B = std::fmax(maxSourcePq, maxDisplayPq);
        const float fa = curve::CeilingValueAt(curve, B, aMax);
        const float invB = Quot(1.0f, B);
        const float r = fa * invB;
        // t is the share of the room above the ceiling value that the display reaches, and 0 when
        // it reaches none. With B = 1, fa = 0.5 and a display at 0.6, t is 0.2; that moves f from
        // 0.1 to 0.28 and g from 0.96 to 0.968.
        const float t = Quot(std::fmax(maxDisplayPq * invB - r, 0.0f), 1.0f - r);
        g = std::fmaf(t, 1.0f - g, g);
        f = std::fmaf(t, B - f, f);
    }

    float t[3];
    // The second piece is half as wide as the first: a start of 0.25 gives 0.25, 0.4 and 0.475.
    // The width is taken from the rounded t[1] - t[0], not from the constant 0.15.
    t[0] = f;
    t[1] = static_cast<float>(static_cast<double>(f) + 0.15);
    t[2] = static_cast<float>(
        std::fma(0.5, static_cast<double>(t[1] - t[0]), static_cast<double>(t[1])));

    const float y1 = g * t[0];
    const float y3 = curve::BaseValue(curve, t[2]);
    float y2;
    if (static_cast<double>(std::fabs(t[2] - t[0])) <= 1e-15) {
        y2 = curve::BaseValue(curve, t[1]);
    } else {
        // Puts the middle point on the straight line between the end points; the branch above
        // avoids dividing by a vanishing width.
        y2 = Quot((y3 - y1) * t[1] + (y1 * t[2] - y3 * t[0]), t[2] - t[0]);
    }

    float coef[8];
    // The end slopes are g, that of the line below the pair, and the base curve's own slope at
    // t[2], so the pair joins both without a kink.
    curve::FitThreePoint(t, y1, y2, y3, g, static_cast<float>(curve::BaseSlope(curve, t[2])), coef);
    const float rise = SetCurveSpec(curve, t, th, coef);
    // Read back from the record, because SetCurveSpec stores zeros instead of coef when the fit is
    // degenerate.
    const float c0 = curve.areaCoef[0][0];
    const float c1 = curve.areaCoef[1][0];
    // The pair counts only if its three values strictly rise, the rise check returned 0 and both
    // coefficients stay within 200 either way. A NaN fails these comparisons and so disables the
    // pair too.
    curve.areaSplineEnable = y1 < y2 && y2 < y3 && rise == 0.0f && c0 >= -200.0f && c0 <= 200.0f &&
                             c1 >= -200.0f && c1 <= 200.0f;
}

// Applies the segments of one set to the curve in stored order. Later segments see the area pair
// and the b left by earlier ones, and a later segment of the same kind overwrites the pair before
// it, even if it is then refused. The result is 0 in all cases, so success has to be read from the
// enable flags.
int TavrelAlgo::Calc3SplineCurve(CuvaMetadata* metadata, float maxDisplay, float maxSource, int set,
                                 cuva_curve* curve) {
    const CuvaMetadata& md = curve::MetadataOrZero(metadata);
    if (curve == nullptr || set < 0 || set >= kMaxParamSets || md.P3Spline_num[set] < 1) {
        return 0;
    }
    cuva_curve& c = *curve;
    const float B = std::fmax(maxSource, maxDisplay);
    const float ratio = Quot(maxDisplay, B);
    const float target =
        static_cast<float>(md.targeted_system_display_maximum_luminance[set]) * curve::kInv4095f;

    for (int j = 0; j < SegmentCount(md, set); ++j) {
        curve::Segment seg = curve::DecodeSegment(md, set, j);
        const uint32_t mode = md.P3Spline_TH_mode[set][j];
        if (mode >= 1 && mode <= 3) {
            // A high-area pair starts no lower than the end of a valid area pair it overlaps.
            if (c.areaSplineEnable && seg.th[2] > c.areaTh[2]) {
                seg.th[0] = std::fmax(seg.th[0], c.areaTh[2]);
            }
            // param.th points at seg.th, so the builder hands back the breakpoints it moved
            // through it. They reach highAreaTh only if the pair is accepted.
            SplineHighParam param{target, seg.strength, static_cast<int32_t>(mode), seg.v, seg.th};
            if (SplineHighareaSpec(param, c)) {
                std::memcpy(c.highAreaTh, seg.th, sizeof(seg.th));
                c.highAreaBaseTail = mode == 3;
            }
        } else if (mode == 0) {
            // Must be set before SplineAreaSpec, which adds it to the start value of the pair.
            c.areaLowOffset = seg.offset;
            const float aMax = curve::GainCeiling(c.p);
            if (md.Deltamode[0] <= 3 && c.a > aMax && curve::ExponentsNearDefault(c.m, c.n)) {
                const float fa = curve::CeilingValueAt(c, B, aMax);
                const float r = Quot(fa, B);
                const float t = Quot(std::fmax(ratio - r, 0.0f), 1.0f - r);
                // All three breakpoints move by the same amount, so their spacing is kept while
                // slope and b follow the same t. With t = 0.2, B = 1 and th = {0.1, 0.2, 0.3},
                // they become {0.28, 0.38, 0.48}, a slope of 0.5 becomes 0.6 and b shrinks to 0.8
                // of itself.
                const float d = t * (B - seg.th[0]);
                seg.th[0] += d;
                seg.th[1] += d;
                seg.th[2] += d;
                seg.v = seg.v + t * (1.0f - seg.v);
                // b belongs to the base curve, so this has to precede the fit that evaluates it,
                // and it stays changed even if the pair is refused.
                c.b = c.b - t * c.b;
            }
            if (SplineAreaSpec(c, seg.v, seg.th, seg.strength)) {
                std::memcpy(c.areaTh, seg.th, sizeof(seg.th));
            }
        }
    }
    return 0;
}

// Fits an area pair between the line of the given slope plus areaLowOffset and the base curve at
// t[2]. It may lower curve.b on the way, and that change outlasts a refused pair. Unlike
// LowAreaSpline, it sets no limit on the coefficients.
bool TavrelAlgo::SplineAreaSpec(cuva_curve& curve, float slope, float* th, float strength) {
    if (th == nullptr) {
        return false;
    }
    const CuvaMetadata& md = curve::MetadataOrZero(curMetadata);
    const bool clip = curve::ClippingAllowed(md.Deltamode[0]);
    float t[3] = {th[0], th[1], th[2]};
    const float y1 = std::fmaf(t[0], slope, curve.areaLowOffset);

    // End value, held on the diagonal (through b) when clipping is allowed.
    float y3 = curve::BaseValue(curve, t[2]);
    const float tn = std::pow(t[2], curve.n);
    if (y3 > tn && clip) {
        // Solves a * H^m + b = t[2]^n for b, so the base curve itself comes down with the end of
        // the pair instead of leaving a step there.
        curve.b = tn - curve.a * std::pow(curve::BaseH(curve, t[2]), curve.m);
        y3 = tn;
    }
    float y2 = MiddleValue(strength, t, y1, y3);
    if (y2 > t[1] && clip) {
        y2 = t[1];
    }

    float coef[8];
    curve::FitThreePoint(t, y1, y2, y3, slope, static_cast<float>(curve::BaseSlope(curve, t[2])),
                         coef);
    const float rise = SetCurveSpec(curve, t, th, coef);
    curve.areaSplineEnable = y1 < y2 && y2 < y3 && rise == 0.0f;
    return curve.areaSplineEnable;
}

// Fits a pair that starts on the base curve at t[0] with its slope and ends as the mode says: on
// the base curve in mode 3, at the peak in modes 1 and 2. The breakpoints used are written back to
// param.th whether or not the pair is accepted.
bool TavrelAlgo::SplineHighareaSpec(SplineHighParam& param, cuva_curve& curve) {
    if (param.th == nullptr) {
        return false;
    }
    const CuvaMetadata& md = curve::MetadataOrZero(curMetadata);
    const bool clip = curve::ClippingAllowed(md.Deltamode[0]);
    const int32_t mode = param.thMode;
    float t[3] = {param.th[0], param.th[1], param.th[2]};

    // The pair leaves the base curve smoothly at t1.
    const float y1 = curve::BaseValue(curve, t[0]);
    const float s1 = static_cast<float>(curve::BaseSlope(curve, t[0]));
    const float peak = md.Deltamode[0] == 3 ? param.targetMaxPq : splineMaxDisplayPq;

    float y3;
    if (mode == 3) {
        y3 = curve::BaseValue(curve, t[2]);
    } else {
        y3 = peak;
        if ((mode == 1 || mode == 2) && peak > t[2] && clip) {
            // The end moves out to the point (peak, peak) on the diagonal and the middle is
            // re-centred, dropping the decoded one: t[0] = 0.5 and a peak of 0.7 give t[1] = 0.6.
            // This must come before MiddleValue, which uses the moved breakpoints.
            t[2] = peak;
            t[1] = static_cast<float>(
                std::fma(0.5, static_cast<double>(peak - t[0]), static_cast<double>(t[0])));
        }
    }
    float y2 = MiddleValue(param.strength, t, y1, y3);
    if ((mode == 1 || mode == 2) && y2 > t[1] && clip) {
        y2 = t[1];
    }

    float s3;
    if (mode == 2 || mode == 3) {
        const float thMb = mode == 2 ? param.thMb : 0.0f;
        // Mode 3 keeps the base curve's slope and so runs on into it smoothly; mode 2 ends flatter
        // by thMb.
        s3 = static_cast<float>(curve::BaseSlope(curve, t[2])) - thMb;
    } else {
        const float strength = param.strength;
        const float w1 = t[2] - t[1];
        const float rise = y3 - y1;
        const float span = t[2] - t[0];
        const float chord = Quot(rise, span);
        if (strength >= 0.0f) {
            // Strength blends the end slope from the chord at 0 to the steeper of rise / w1 and s1
            // at 1. With a chord of 0.5, rise / w1 = 0.75, s1 = 0.6 and strength 0.5, s3 is 0.625.
            s3 = std::fmaf(strength, std::fmax(Quot(rise, w1), s1) - chord, chord);
        } else {
            const float floorSlope = static_cast<float>(
                Quot(static_cast<double>(rise) * 0.1, static_cast<double>(span)));
            const float prod = strength * std::fmax(floorSlope, s1);
            // Expands to chord * (1 + strength) - strength * max(floorSlope, s1), a blend that
            // reaches the start slope, or a tenth of the chord if larger, at -1. With a chord of
            // 0.5, s1 = 0.6 and strength -0.5, s3 is 0.55.
            s3 = std::fmaf(-chord, -1.0f - strength, -prod);
        }
        s3 = std::fmin(s3, 1.0f);
    }
    // A pair that ends on the diagonal leaves it with slope 1.
    if (static_cast<double>(std::fabs(t[2] - y3)) < 1e-8 && (mode == 1 || mode == 2) && clip) {
        s3 = 1.0f;
    }

    float coef[8];
    curve::FitThreePoint(t, y1, y2, y3, s1, s3, coef);
    // t is the source and param.th the destination, which is how the moved breakpoints get back to
    // Calc3SplineCurve.
    SplineHighSpecParam spec{t, param.th, coef};
    const float rise = SetHighareaSpec(curve, spec);
    curve.highAreaSplineEnable = y1 < y2 && y2 < y3 && rise == 0.0f;
    return curve.highAreaSplineEnable;
}

// Chooses breakpoints for the level x from the high-area segments of a set, without fitting
// anything. Each such segment overwrites th, so the last one wins. found is only ever set to 1, so
// the caller has to clear it first; with no such segment, th and found stay untouched.
void TavrelAlgo::SetHigh3Spline(CuvaMetadata* metadata, int set, float x, int& found, float* th) {
    const CuvaMetadata& md = curve::MetadataOrZero(metadata);
    if (th == nullptr || set < 0 || set >= kMaxParamSets) {
        return;
    }
    constexpr float kMinusTwoSteps = static_cast<float>(-2.0 / 4092.0);
    for (int j = 0; j < SegmentCount(md, set); ++j) {
        const uint32_t mode = md.P3Spline_TH_mode[set][j];
        if (mode < 1 || mode > 3) {
            continue;
        }
        float seg[3];
        curve::DecodeBreakpoints(md, set, j, seg);
        const float th3Raw = static_cast<float>(md.P3Spline_TH[set][j][2]);
        if (x < seg[0]) {
            // Below the segment, the start and middle are placed two steps and one step under x, a
            // step being the raw third increment over 4092. With x = 0.4 and a raw value of 205,
            // they are about 0.30 and 0.35.
            th[0] = std::fmaf(th3Raw, kMinusTwoSteps, x);
            th[1] = x - th3Raw * curve::kInv4092f;
            th[2] = seg[2];
        } else if (x < seg[1]) {
            th[0] = seg[0];
            // With x inside the first piece, the decoded middle gives way to the midpoint of the
            // segment.
            th[1] = (seg[2] + seg[0]) * 0.5f;
            th[2] = seg[2];
        } else {
            th[0] = seg[0];
            th[1] = seg[1];
            th[2] = seg[2];
        }
        found = 1;
    }
}

}  // namespace tavrel
