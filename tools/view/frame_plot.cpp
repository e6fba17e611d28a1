// The frame plot: the tone curve (or SDR content table) beside the tables the frame filled.
#include "view/frame_plot.h"

#include <vector>

#include "base/common.h"
#include "view/panels.h"
#include "view/svg.h"

namespace tool {
namespace {

Panel ToneCurvePanel(const FrameInput& f, tavrel::TavrelAlgo& e) {
    Panel p;
    p.id = "tone-curve";
    const uint32_t t = f.cfg.contentType;
    if (t == 4) {
        // SDR: the content table maps odd 8-bit input levels to output levels.
        p.title = "SDR content table";
        p.xLabel = "input level / 255";
        p.yLabel = "output level / 255";
        for (int k = 0; k < 128; ++k) {
            p.curve.emplace_back((2 * k + 1) / 255.0, e.sdrTable[k] / 255.0);
        }
        p.note = "table byte k is the output for input level 2k+1";
        p.reference = true;
        p.referenceLabel = "identity";
        return p;
    }
    p.title = "Tone curve";
    p.xLabel = "input (PQ)";
    p.yLabel = "output (PQ)";
    p.reference = true;
    p.referenceLabel = "diagonal (no tone mapping)";
    const tavrel::cuva_curve& c = e.toneCurve;
    const bool knee = t == 2 || t == 3;
    for (int i = 0; i <= 512; ++i) {
        const float x = static_cast<float>(i) / 512.0f;
        const float y = knee ? e.CalcCurveHDR(x) : e.CalcCurve(x, &e.toneCurve);
        p.curve.emplace_back(x, y);
    }
    if (knee) {
        p.note = "knee curve for static metadata, screen peak PQ " +
                 FormatNumber("%.3f", e.maxDisplayPq > 0 ? e.maxDisplayPq : 0);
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

std::string FramePlotSvg(const FrameInput& f, const FrameResult& r, tavrel::TavrelAlgo& e) {
    std::vector<Panel> panels;
    const uint32_t t = f.cfg.contentType;
    if (t <= 4) {
        panels.push_back(ToneCurvePanel(f, e));
    }
    const hdmd::HdrRegister& g = r.reg;
    const LumaAxis axis = t == 4 ? LumaAxis::kSdrEntry : LumaAxis::kCode;
    panels.push_back(LumaFinePanel(g, "Luma gains, fine table (lumaLutFine)", axis));
    panels.push_back(LumaCoarsePanel(g, "Luma gains, coarse table (lumaLutCoarse)", axis, 1024));
    panels.push_back(SaturationPanel(g, "Saturation gains (satLut)"));
    panels.push_back(EotfPanel(g));
    panels.push_back(OetfPanel(g));
    panels.push_back(DegammaPanel(g));
    const std::string title = f.name + " - " + ContentDescription(t) + ", screen peak " +
                              FormatNumber("%g", f.peak) + " nits";
    return RenderSvg(title, panels, 4);
}

}  // namespace tool
