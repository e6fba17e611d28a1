// The refresh plot: the refresh curve beside the luma, chroma gain and chroma ratio tables.
#include "view/refresh_plot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/common.h"
#include "view/panels.h"
#include "view/svg.h"

namespace tool {
namespace {

// The refresh curve the tables come from, evaluated for the picture only (the tables themselves
// are the library's).
double RefreshCurve(const tavrel::TavrelAlgo& e, double q) {
    const double p = e.curveParams.p;
    // The fraction bends the input while keeping its ends: q = 0 gives 0 and q = 1 gives 1 for any
    // nonzero p. With p = 4, q = 0.5 becomes 2 / 2.5 = 0.8 before the power m.
    const double base = std::pow(q * p / ((p - 1) * q + 1), static_cast<double>(e.curveParams.m));
    double y = e.curveParams.a * base + e.curveParams.b;
    // Holds the result within the display's PQ range; the upper limit is applied last, so it wins
    // if the two ever conflict.
    y = std::max(y, static_cast<double>(e.minDisplayPq));
    return std::min(y, static_cast<double>(e.maxDisplayPq));
}

Panel RefreshCurvePanel(const tavrel::TavrelAlgo& e) {
    Panel c;
    c.id = "refresh-curve";
    c.title = "Refresh curve";
    c.xLabel = "input (PQ)";
    c.yLabel = "output (PQ)";
    c.reference = true;
    c.referenceLabel = "diagonal (no tone mapping)";
    // The input limit is only quoted in the note; the curve below is still drawn over the whole
    // range 0 to 1.
    c.note = "p " + FormatNumber("%.3g", e.curveParams.p) + ", m " +
             FormatNumber("%.3g", e.curveParams.m) + ", a " +
             FormatNumber("%.3g", e.curveParams.a) + ", b " +
             FormatNumber("%.3g", e.curveParams.b) + "; input limit PQ " +
             FormatNumber("%.3f", e.gtmInMaxPq);
    for (int i = 0; i <= 512; ++i) {
        c.curve.emplace_back(i / 512.0, RefreshCurve(e, i / 512.0));
    }
    return c;
}

}  // namespace

// Reads the curve parameters and the register block from the same engine, so the tables have to be
// filled before the call for curve and tables to agree.
std::string RefreshPlotSvg(const tavrel::TavrelAlgo& e, const std::string& title) {
    const hdmd::HdrRegister& g = e.regBlock;
    std::vector<Panel> panels;
    panels.push_back(RefreshCurvePanel(e));
    panels.push_back(LumaFinePanel(g, "Luma gains, fine (lumaLutFine)", LumaAxis::kCode));
    // The coarse table is drawn with 2048 as gain 1, unlike the fine table above, which uses 1024.
    panels.push_back(
        LumaCoarsePanel(g, "Luma gains, coarse (lumaLutCoarse)", LumaAxis::kCode, 2048));
    panels.push_back(SaturationPanel(g, "Chroma gains (satLut)"));
    for (int t = 0; t < 3; ++t) {
        panels.push_back(ChromaRatioPanel(g, t));
    }
    return RenderSvg(title, panels, 4);
}

}  // namespace tool
