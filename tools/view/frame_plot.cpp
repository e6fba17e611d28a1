// The frame plot: the tone curve (or SDR content table) beside the tables the frame filled.
#include "view/frame_plot.h"

#include <vector>

#include "base/common.h"
#include "frames/frame_stats.h"
#include "view/overlay.h"
#include "view/panels.h"
#include "view/svg.h"

namespace tool {
namespace {

// Builds one of three pictures by content type: 4 returns early with the SDR table, 2 and 3 show
// the knee curve, and the rest show the curve with its parameters and spline breakpoints.
Panel ToneCurvePanel(const FrameInput& f, tavrel::TavrelAlgo& e) {
    Panel p;
    p.id = "tone-curve";
    const uint32_t t = f.cfg.contentType;
    if (t == 4) {
        // SDR: the content table maps odd 8-bit input levels to output levels.
        p.title = "SDR content table";
        p.xLabel = "input level / 255";
        p.yLabel = "output level / 255";
        // The 128 entries cover the odd levels, from 1/255 at k = 0 to 255/255 at k = 127.
        for (int k = 0; k < 128; ++k) {
            p.curve.emplace_back((2 * k + 1) / 255.0, e.sdrTable[k] / 255.0);
        }
        p.note = "table byte k is the output for input level 2k+1";
        p.reference = true;
        p.referenceLabel = "identity";
        return p;
    }
    p.title = "Tone curve";
    p.xLabel = "input, nits (PQ code)";
    p.yLabel = "output, nits (PQ code at the right)";
    p.reference = true;
    p.referenceLabel = "diagonal (no tone mapping)";
    // Inside this loop `t` is a tick and hides the content type, which is visible again below.
    // Each tick adds to the left and right lists together, so the two y scales stay aligned.
    for (const Tick& t : NitsPqTicks()) {
        p.xTicks.emplace_back(t.value, t.label);
        // Adding 0.0 turns a negative zero into plain zero, which would otherwise print as "-0".
        p.yTicks.emplace_back(t.value, FormatNumber("%g", PqToNits(e, t.value) + 0.0));
        p.yTicksRight.push_back(FormatNumber("%.3f", t.value));
    }
    const tavrel::cuva_curve& c = e.toneCurve;
    const bool knee = t == 2 || t == 3;
    // What the luma tables are built from: the CUVA curve, or for static metadata the knee
    // curve's 33-node piecewise-linear form (the knee itself drawn thin for reference).
    for (int i = 0; i <= 512; ++i) {
        // 513 samples, so x reaches both 0 and 1 exactly.
        const double x = i / 512.0;
        p.curve.emplace_back(x, TableCurve(e, x));
        if (knee) {
            p.rawCurve.emplace_back(x, KneeCurve(e, x));
        }
    }
    // For the knee types the source peak is marked at the end of the PQ range, not at maxSourcePq.
    const double sourcePq = knee ? 1.0 : static_cast<double>(e.maxSourcePq);
    const double screenPq = NitsToPq(e, e.maxDisplayLum);
    p.peaks.push_back({sourcePq, TableCurve(e, sourcePq), "source-peak",
                       "source peak " + FormatNumber("%.5g", PqToNits(e, sourcePq)) + " nits",
                       false});
    p.peaks.push_back({0, screenPq, "screen-peak",
                       "screen peak " + FormatNumber("%.4g", e.maxDisplayLum) + " nits", true});
    if (knee) {
        p.rawLabel = "knee curve (the tables use its 33 nodes)";
        p.note = "33-node knee curve for static metadata (thin: the knee itself)";
        return p;
    }
    p.note = "p " + FormatNumber("%.3g", c.p) + ", m " + FormatNumber("%.3g", c.m) + ", a " +
             FormatNumber("%.3g", c.a) + ", b " + FormatNumber("%.3g", c.b) + ", n " +
             FormatNumber("%.3g", c.n) + ", mode " + std::to_string(c.curveMode) + "; screen PQ " +
             FormatNumber("%.3f", e.maxDisplayPq);
    // Adds the three thresholds of one spline as markers, with heights from CalcCurve for the same
    // toneCurve that the note describes.
    auto mark = [&](const float* th) {
        for (int k = 0; k < 3; ++k) {
            p.markers.emplace_back(th[k], e.CalcCurve(th[k], &e.toneCurve));
        }
    };
    // Each spline's breakpoints appear only while it is enabled, so the panel has 0, 3 or 6
    // markers.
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

// The tone curve is read from `e` and the other panels from r.reg, so both have to belong to the
// same frame or the curve will not match the tables beside it.
std::string FramePlotSvg(const FrameInput& f, const FrameResult& r, tavrel::TavrelAlgo& e,
                         const std::string& which) {
    std::vector<Panel> panels;
    const uint32_t t = f.cfg.contentType;
    // Content types above 4 get no tone curve panel; the register tables are drawn for them all
    // the same.
    if (t <= 4) {
        panels.push_back(ToneCurvePanel(f, e));
    }
    const hdmd::HdrRegister& g = r.reg;
    // Type 4 plots the luma gains against the entry index, the others against the code that each
    // entry samples.
    const LumaAxis axis = t == 4 ? LumaAxis::kSdrEntry : LumaAxis::kCode;
    panels.push_back(LumaFinePanel(g, "Luma gains, fine table (lumaLutFine)", axis));
    panels.push_back(LumaCoarsePanel(g, "Luma gains, coarse table (lumaLutCoarse)", axis, 1024));
    Panel sat = SaturationPanel(g, "Saturation gains (satLut)");
    if (t == 4) {
        sat.xLabel = "input level (SDR signal, 0..1)";
    } else {
        for (const Tick& k : NitsPqTicks()) {
            sat.xTicks.emplace_back(k.value, k.label);
        }
        sat.xLabel = "input, nits (PQ code)";
    }
    // The message below appears only if every entry is exactly 1024, which is gain 1.0; a single
    // entry of 1023 suppresses it.
    bool unity = true;
    for (int j = 0; j < hdmd::kSatSize; ++j) {
        unity = unity && g.satLut[j] == 1024;
    }
    if (unity) {
        sat.message = "saturation mapping off (every gain 1.0)";
    }
    // push_back copies the panel, so its label, ticks and message have to be set before this.
    panels.push_back(sat);
    panels.push_back(EotfPanel(g));
    panels.push_back(OetfPanel(g));
    panels.push_back(DegammaPanel(g));
    // back() is the degamma panel just added; another panel pushed in between would receive these
    // ticks and this label instead.
    for (const Tick& k : NitsPqTicks()) {
        panels.back().xTicks.emplace_back(k.value, k.label);
    }
    panels.back().xLabel = "input, nits (PQ code)";
    const std::string title = f.name + " (" + which + ") - " + ContentDescription(t) +
                              ", screen peak " + FormatNumber("%g", f.peak) + " nits";
    return RenderSvg(title, panels, 4);
}

}  // namespace tool
