// The frame plot: the tone curve (or SDR content table) beside the tables the frame filled.
#include "view/frame_plot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/common.h"
#include "frames/frame_stats.h"
#include "tavrel/metadata.h"
#include "view/overlay.h"
#include "view/panels.h"
#include "view/svg.h"

namespace tool {
namespace {

// A figure in nits as the plots print it: whole nits from 100 up, three digits below.
std::string Nits(double v) {
    return v >= 100 ? FormatNumber("%.0f", v) : FormatNumber("%.3g", v);
}

// HLG signal to the PQ code of its display light on a 1000-nit display, and back from nits.
double HlgSignalToPq(tavrel::TavrelAlgo& e, double signal) {
    // The power 1.2 is HLG's system gamma for a 1000-nit display. Signal 0.5 is scene light 1/12,
    // which gives about 51 nits; signal 1 gives 1000 nits.
    return NitsToPq(e, 1000.0 * std::pow(e.TfHlgForward(signal), 1.2));
}
double NitsToHlgSignal(tavrel::TavrelAlgo& e, double nits) {
    // The steps of HlgSignalToPq undone in reverse order. Negative nits are raised to 0 first,
    // because a fractional power of a negative number is NaN.
    return e.TfHlgInverse(std::pow(std::fmax(nits, 0.0) / 1000.0, 1.0 / 1.2));
}

// Reads the curve, the SDR table and the screen peak out of `e`, so the engine must still hold the
// state this frame left. Type 4 returns early with the content table. The others share one path:
// types 1 and 3 have an HLG signal axis, types 2 and 3 use the knee curve. `metadata` is null when
// the frame has no valid dynamic metadata.
Panel ToneCurvePanel(const FrameInput& f, tavrel::TavrelAlgo& e,
                     const tavrel::CuvaMetadata* metadata) {
    Panel p;
    p.id = "tone-curve";
    const uint32_t t = f.cfg.contentType;
    if (t == 4) {
        // SDR: the content table maps odd 8-bit input levels to output levels.
        p.title = "SDR content table";
        p.xLabel = "input level / 255";
        p.yLabel = "output level / 255";
        for (int k = 0; k < 128; ++k) {
            // Entry 0 is plotted at 1/255 and entry 127 at 255/255, so the curve starts just right
            // of the axis.
            p.curve.emplace_back((2 * k + 1) / 255.0, e.sdrTable[k] / 255.0);
        }
        p.note = "table byte k is the output for input level 2k+1";
        p.reference = true;
        p.referenceLabel = "identity";
        return p;
    }
    p.reference = true;
    p.referenceLabel = t == 1 || t == 3 ? "no tone mapping (display light on 1000 nits)"
                                        : "diagonal (no tone mapping)";
    p.title = "Tone curve";
    p.span = 2;
    const bool hlg = t == 1 || t == 3;
    p.yLabel = "output, nits (PQ-spaced)";
    p.yRightLabel = "output, PQ code";
    p.curveLabel = "tone curve, as the luma tables use it";
    for (const Tick& k : NitsPqTicks()) {
        // Adding 0.0 turns a negative zero into a plain one, which %g would otherwise print as
        // "-0".
        p.yTicks.emplace_back(k.value, FormatNumber("%g", PqToNits(e, k.value) + 0.0));
        // The right-hand labels carry no position of their own, so one is added for each left
        // tick, in the same order.
        p.yTicksRight.push_back(FormatNumber("%.3f", k.value));
    }
    // The input axis: PQ codes with their nits, or for HLG the signal with its scene light; the
    // curve itself takes the PQ code of the display light (HLG as on a 1000-nit display).
    auto inputPq = [&](double x) { return hlg ? HlgSignalToPq(e, x) : x; };
    // Goes from nits to a position on the axis, where inputPq goes from a position to the curve's
    // argument. The markers below use both: inputX places them, then TableCurve at inputPq of that
    // position puts them on the drawn curve.
    auto inputX = [&](double nits) { return hlg ? NitsToHlgSignal(e, nits) : NitsToPq(e, nits); };
    if (hlg) {
        p.xLabel = "input, HLG signal (scene light, 1 = nominal peak)";
        for (double v : {0.25, 0.5, 0.75, 1.0}) {
            // The label pairs the signal with its scene light, for example "0.50 (0.0833)".
            p.xTicks.emplace_back(
                v, FormatNumber("%.2f", v) + " (" + FormatNumber("%.3g", e.TfHlgForward(v)) + ")");
        }
    } else {
        p.xLabel = "input, nits (PQ code)";
        for (const Tick& k : NitsPqTicks()) {
            p.xTicks.emplace_back(k.value, k.label);
        }
    }
    const tavrel::cuva_curve& c = e.toneCurve;
    const bool knee = t == 2 || t == 3;
    // What the luma tables are built from: the CUVA curve, or for static metadata the knee
    // curve's 33-node piecewise-linear form (the knee itself drawn thin for reference).
    for (int i = 0; i <= 512; ++i) {
        // 513 samples, so both ends of the axis, 0 and 1, are on the curve.
        const double x = i / 512.0;
        p.curve.emplace_back(x, TableCurve(e, inputPq(x)));
        if (knee) {
            p.rawCurve.emplace_back(x, KneeCurve(e, inputPq(x)));
        }
        if (hlg) {
            // Over an HLG signal axis, unmapped light is a bent line rather than the diagonal, so
            // it is sampled point by point along with the curve.
            p.referencePoints.emplace_back(x, inputPq(x));
        }
    }
    const FramePeaks peaks = ReadPeaks(e, f, metadata);
    const double screenPq = NitsToPq(e, e.maxDisplayLum);
    // This marker stands for an output level, so it sits at x = 0 with the screen's PQ code as its
    // height.
    p.peaks.push_back({0, screenPq, "screen-peak", "screen peak " + Nits(e.maxDisplayLum) + " nits",
                       true, Panel::Shape::kCircle});
    // A figure that is not finite gets no marker; the average is tested separately, so either can
    // appear without the other.
    if (std::isfinite(peaks.contentPeakNits)) {
        const double x = inputX(peaks.contentPeakNits);
        p.peaks.push_back({x, TableCurve(e, inputPq(x)), "content-max",
                           "content maximum " + Nits(peaks.contentPeakNits) + " nits (" +
                               ContentPeakFromName(peaks.contentPeakFrom) + ") -> " +
                               Nits(peaks.outAtContentPeakNits) + " nits",
                           false, Panel::Shape::kSquare});
    }
    if (std::isfinite(peaks.contentAverageNits)) {
        const double x = inputX(peaks.contentAverageNits);
        p.peaks.push_back({x, TableCurve(e, inputPq(x)), "content-average",
                           std::string("content average ") + Nits(peaks.contentAverageNits) +
                               " nits (" +
                               (peaks.contentPeakFrom == ContentPeakFrom::kMaxRgb ? "average_maxrgb"
                                                                                  : "maxFall") +
                               ")",
                           false, Panel::Shape::kDiamond});
    }
    // Knee curves get no such marker; for type 2 the source peak is given in the note instead.
    if (!knee) {
        const double x = inputX(peaks.sourcePeakNits);
        p.peaks.push_back(
            {x, TableCurve(e, inputPq(x)), "source-peak",
             "source peak " + Nits(peaks.sourcePeakNits) + " nits (the curve's estimate)", false,
             Panel::Shape::kCircle});
    }
    if (peaks.clips) {
        // The bounds are converted to axis positions, while the label keeps the nits.
        p.shades.push_back({inputX(peaks.clipsAboveNits), inputX(peaks.contentPeakNits), "clipped",
                            "clipped: " + Nits(peaks.clipsAboveNits) + " to " +
                                Nits(peaks.contentPeakNits) + " nits reach the screen peak"});
    }
    // Knee frames stop here, because the parameters and spline breakpoints below describe the CUVA
    // curve.
    if (knee) {
        p.rawLabel = "knee curve (the tables use its 33 nodes)";
        p.note = "33-node knee curve for static metadata";
        if (!hlg) {
            p.note +=
                "; its tables give the screen peak from " + Nits(peaks.sourcePeakNits) + " nits";
        }
        return p;
    }
    p.note = "p " + FormatNumber("%.3g", c.p) + ", m " + FormatNumber("%.3g", c.m) + ", a " +
             FormatNumber("%.3g", c.a) + ", b " + FormatNumber("%.3g", c.b) + ", n " +
             FormatNumber("%.3g", c.n) + ", mode " + std::to_string(c.curveMode) + "; screen PQ " +
             FormatNumber("%.3f", e.maxDisplayPq);
    auto mark = [&](const float* th) {
        for (int k = 0; k < 3; ++k) {
            p.markers.emplace_back(th[k], e.CalcCurve(th[k], &e.toneCurve));
        }
    };
    // The two splines are enabled independently, so there are zero, three or six markers, all
    // under one label.
    if (c.areaSplineEnable) {
        mark(c.areaTh);
    }
    if (c.highAreaSplineEnable) {
        mark(c.highAreaTh);
    }
    p.markerLabel = "spline breakpoints";
    return p;
}

}  // namespace

// Gives seven panels for content types 0 to 4 and six for higher types, which have no tone curve
// panel. The tone curve is read from the engine and the other panels from the register block in
// `r`, so both must belong to the same frame.
std::string FramePlotSvg(const FrameInput& f, const FrameResult& r, tavrel::TavrelAlgo& e,
                         const std::string& which) {
    std::vector<Panel> panels;
    const uint32_t t = f.cfg.contentType;
    if (t <= 4) {
        tavrel::CuvaMetadata meta{};
        bool decoded = false;
        if (t <= 1) {
            // Decoding takes a non-const pointer and `f` is const, so it works on a copy. Only
            // types 0 and 1 are decoded.
            hdmd::DynMetadata md = f.info.dynMetadata;
            // A successful return is not enough: the metadata must also be flagged valid, or the
            // panel is drawn without it.
            decoded = DecodeDynMetadata(&md, md.payloadLength, meta) == 0 && md.dynValid == 1;
        }
        panels.push_back(ToneCurvePanel(f, e, decoded ? &meta : nullptr));
    }
    const hdmd::HdrRegister& g = r.reg;
    // For SDR the luma tables are plotted by SDR entry rather than by code, and the saturation
    // axis below changes in the same way.
    const LumaAxis axis = t == 4 ? LumaAxis::kSdrEntry : LumaAxis::kCode;
    Panel fine = LumaFinePanel(g, "Luma gains, fine (lumaLutFine)", axis);
    Panel coarse = LumaCoarsePanel(g, "Luma gains, coarse (lumaLutCoarse)", axis, 1024);
    // One gain scale for both tables, so that their heights compare.
    fine.yMax = coarse.yMax = std::max(fine.yMax, coarse.yMax);
    panels.push_back(fine);
    panels.push_back(coarse);
    Panel sat = SaturationPanel(g, "Saturation gains (satLut)");
    if (t == 4) {
        // The SDR axis is the signal level itself, so it gets no nits ticks.
        sat.xLabel = "input level (SDR signal, 0..1)";
    } else {
        for (const Tick& k : NitsPqTicks()) {
            sat.xTicks.emplace_back(k.value, k.label);
        }
        sat.xLabel = "input, nits (PQ code)";
    }
    bool unity = true;
    for (int j = 0; j < hdmd::kSatSize; ++j) {
        // 1024 stands for a gain of 1.0. A single entry that differs is enough to leave out the
        // message.
        unity = unity && g.satLut[j] == 1024;
    }
    if (unity) {
        sat.message = "saturation mapping off (every gain 1.0)";
    }
    panels.push_back(sat);
    panels.push_back(EotfPanel(g));
    panels.push_back(OetfPanel(g));
    panels.push_back(DegammaPanel(g));
    // panels.back() is the degamma panel pushed just above. A panel pushed in between would
    // receive these ticks and this label in its place.
    for (const Tick& k : NitsPqTicks()) {
        panels.back().xTicks.emplace_back(k.value, k.label);
    }
    panels.back().xLabel = "input, nits (PQ code)";
    const std::string title = f.name + " (" + which + ") - " + ContentDescription(t) +
                              ", screen peak " + FormatNumber("%g", f.peak) + " nits";
    return RenderSvg(title, panels, 4);
}

}  // namespace tool
