/*
 * Draws a page of line plots that lay several series over one another, as a single SVG string.
 * RenderOverlaySvg sizes the page from the number of panels, writes the styles, title and legend,
 * then calls Draw with each panel's corner on the page. Draw maps data values to page positions
 * and emits the panel in painting order. The two tick functions supply positions with their labels
 * for callers to put in their panels; NitsPqTicks keeps one engine for all its calls.
 */
#include "view/overlay.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "tavrel/TavrelAlgo.h"
#include "view/svg.h"
#include "view/timeline.h"

namespace tool {
namespace {

// The plot area leaves 36 units free on its right (460 - 84 - 340) and 74 below (360 - 56 - 230).
// The slanted tick labels and the axis label, 62 below the plot, have to fit in those 74.
constexpr double kPanelW = 460, kPanelH = 360, kLeft = 84, kTop = 56, kPlotW = 340, kPlotH = 230;
constexpr double kTitleH = 60;
// Indexed modulo 4, so a fifth series takes the first colour again. A level line has the colour of
// the series it names.
const char* const kColors[] = {"#1c5fb4", "#e8590c", "#2b8a3e", "#862e9c"};

// `ox` and `oy` are the panel's top left corner on the page; every coordinate written is absolute.
void Draw(std::ostringstream& o, const OverlayPanel& p, double ox, double oy) {
    // An empty or reversed range counts as 1 wide, which avoids a division by zero.
    const double xr = p.xMax > p.xMin ? p.xMax - p.xMin : 1;
    const double yr = p.yMax > p.yMin ? p.yMax - p.yMin : 1;
    auto X = [&](double x) { return ox + kLeft + (x - p.xMin) / xr * kPlotW; };
    // SVG's y grows downwards, so values are measured up from the bottom edge. For a range of 0 to
    // 1 in a panel at oy = 0, 0 lands at 286 and 1 at 56. Values outside the range are held at the
    // edge, so 1.5 also lands at 56; X has no such limit.
    auto Y = [&](double y) {
        const double c = std::fmin(std::fmax(y, p.yMin), p.yMin + yr);
        return oy + kTop + kPlotH - (c - p.yMin) / yr * kPlotH;
    };
    o << "<g class=\"panel\" id=\"" << XmlEscape(p.id) << "\">\n";
    o << "<text class=\"title\" x=\"" << SvgNum(ox + kLeft) << "\" y=\"" << SvgNum(oy + 22) << "\">"
      << XmlEscape(p.title) << "</text>\n";
    if (!p.note.empty()) {
        o << "<text class=\"note\" x=\"" << SvgNum(ox + kLeft) << "\" y=\"" << SvgNum(oy + 38)
          << "\">" << XmlEscape(p.note) << "</text>\n";
    }
    // SVG paints in document order and this rectangle is filled white, so it must come before the
    // grid and the curves or it would cover them.
    o << "<rect class=\"frame\" x=\"" << SvgNum(ox + kLeft) << "\" y=\"" << SvgNum(oy + kTop)
      << "\" width=\"" << kPlotW << "\" height=\"" << kPlotH << "\"/>\n";
    for (const Tick& t : p.xTicks) {
        o << "<line class=\"grid\" x1=\"" << SvgNum(X(t.value)) << "\" x2=\"" << SvgNum(X(t.value))
          << "\" y1=\"" << SvgNum(oy + kTop) << "\" y2=\"" << SvgNum(oy + kTop + kPlotH)
          << "\"/>\n";
        // The label is turned about its own anchor, which is the end of the text, so it rises from
        // the lower left and finishes under its tick.
        o << "<text class=\"tick x-tick\" text-anchor=\"end\" transform=\"rotate(-40 "
          << SvgNum(X(t.value)) << " " << SvgNum(oy + kTop + kPlotH + 12) << ")\" x=\""
          << SvgNum(X(t.value)) << "\" y=\"" << SvgNum(oy + kTop + kPlotH + 12) << "\">"
          << XmlEscape(t.label) << "</text>\n";
    }
    for (const Tick& t : p.yTicks) {
        o << "<line class=\"grid\" x1=\"" << SvgNum(ox + kLeft) << "\" x2=\""
          << SvgNum(ox + kLeft + kPlotW) << "\" y1=\"" << SvgNum(Y(t.value)) << "\" y2=\""
          << SvgNum(Y(t.value)) << "\"/>\n";
        // The 4 units lower the baseline so that the digits are roughly centred on the grid line.
        o << "<text class=\"tick y-tick\" text-anchor=\"end\" x=\"" << SvgNum(ox + kLeft - 5)
          << "\" y=\"" << SvgNum(Y(t.value) + 4) << "\">" << XmlEscape(t.label) << "</text>\n";
    }
    o << "<text class=\"label\" text-anchor=\"middle\" x=\"" << SvgNum(ox + kLeft + kPlotW / 2)
      << "\" y=\"" << SvgNum(oy + kTop + kPlotH + 62) << "\">" << XmlEscape(p.xLabel)
      << "</text>\n";
    const double ly = oy + kTop + kPlotH / 2;
    o << "<text class=\"label\" text-anchor=\"middle\" transform=\"rotate(-90 " << SvgNum(ox + 14)
      << " " << SvgNum(ly) << ")\" x=\"" << SvgNum(ox + 14) << "\" y=\"" << SvgNum(ly) << "\">"
      << XmlEscape(p.yLabel) << "</text>\n";
    for (const OverlayPanel::Level& l : p.levels) {
        o << "<line class=\"level level-" << l.series << "\" stroke=\"" << kColors[l.series % 4]
          << "\" x1=\"" << SvgNum(ox + kLeft) << "\" x2=\"" << SvgNum(ox + kLeft + kPlotW)
          << "\" y1=\"" << SvgNum(Y(l.y)) << "\" y2=\"" << SvgNum(Y(l.y)) << "\"><title>"
          << XmlEscape(l.label) << "</title></line>\n";
    }
    for (size_t k = 0; k < p.series.size(); ++k) {
        // An empty series draws nothing but still uses up its index, so the later ones keep their
        // colour and dash style.
        if (p.series[k].empty()) {
            continue;
        }
        o << "<polyline class=\"series series-" << k << "\" stroke=\"" << kColors[k % 4]
          << "\" points=\"";
        bool first = true;
        for (const auto& pt : p.series[k]) {
            // fmax ignores a NaN, so Y would put such a point on the bottom edge. Skipping it does
            // not break the line: its neighbours are joined directly.
            if (!std::isfinite(pt.second)) {
                continue;
            }
            o << (first ? "" : " ") << SvgNum(X(pt.first)) << "," << SvgNum(Y(pt.second));
            // Cleared only once a point is written, so skipped points at the start leave no
            // leading space.
            first = false;
        }
        o << "\"/>\n";
    }
    o << "</g>\n";
}

}  // namespace

std::vector<Tick> NitsPqTicks() {
    static tavrel::TavrelAlgo e;
    std::vector<Tick> t;
    for (double nits : kNitsTicks) {
        // The transfer function takes light relative to 10000 nits: 100 nits goes in as 0.01 and
        // is labelled "100 (0.508)".
        const double pq = e.TfPqInverse(nits * 0.0001);
        char buf[48];
        std::snprintf(buf, sizeof(buf), "%g (%.3f)", nits, pq);
        t.push_back({pq, buf});
    }
    return t;
}

// Aims at about six intervals and rounds the step to 1, 2, 5 or 10 times a power of ten. For 0 to
// 1, raw is 0.167, mag 0.1 and f 1.67, so the step is 0.2 and the ticks run 0, 0.2 and so on to 1.
std::vector<Tick> LinearTicks(double lo, double hi) {
    std::vector<Tick> t;
    const double range = hi - lo;
    // Written as a negation so that a NaN bound is caught along with an empty or reversed range.
    if (!(range > 0)) {
        return t;
    }
    const double raw = range / 6;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    const double step = (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * mag;
    // The small tolerances keep a tick at either end that rounding has pushed just outside the
    // range.
    for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step) {
        char buf[32];
        // Repeated addition can miss zero by a tiny amount, which %g would print as something like
        // 5e-17.
        std::snprintf(buf, sizeof(buf), "%g", std::fabs(v) < step * 1e-6 ? 0.0 : v);
        t.push_back({v, buf});
    }
    return t;
}

std::string RenderOverlaySvg(const std::string& title, const std::vector<std::string>& names,
                             const std::vector<OverlayPanel>& panels, int columns) {
    // Must come before the division and the modulo below, which a column count of 0 would break.
    columns = columns < 1 ? 1 : columns;
    // Rounds up, so five panels in two columns take three rows.
    const int rows = static_cast<int>((panels.size() + columns - 1) / columns);
    const double w = kPanelW * columns;
    const double h = kTitleH + kPanelH * rows;
    std::ostringstream o;
    BeginSvgDocument(o, w, h,
                     "text { font-family: DejaVu Sans, Arial, sans-serif; fill: #222; }\n"
                     ".doc-title { font-size: 17px; font-weight: bold; }\n"
                     ".title { font-size: 14px; font-weight: bold; }\n"
                     ".note { font-size: 11px; fill: #555; }\n"
                     ".tick { font-size: 9px; fill: #444; }\n"
                     ".label, .legend { font-size: 11px; }\n"
                     ".frame { fill: #fff; stroke: #333; }\n"
                     ".grid { stroke: #e4e4e4; }\n"
                     ".series { fill: none; stroke-width: 1.8; }\n"
                     ".series-1 { stroke-dasharray: 6 3; }\n"
                     ".level { stroke-width: 1.2; stroke-dasharray: 2 3; }\n");
    o << "<text class=\"doc-title\" x=\"20\" y=\"26\">" << XmlEscape(title) << "</text>\n";
    for (size_t k = 0; k < names.size(); ++k) {
        // Written for two names: baselines 44 and 58 both lie inside the 60-unit title band, and
        // the dashes of "B" match the series-1 style.
        o << "<text class=\"legend\" x=\"20\" y=\"" << 44 + 14 * static_cast<int>(k) << "\" fill=\""
          << kColors[k % 4] << "\">" << (k == 0 ? "A (solid): " : "B (dashed): ")
          << XmlEscape(names[k]) << "</text>\n";
    }
    for (size_t i = 0; i < panels.size(); ++i) {
        // Panels fill the page row by row. In two columns, index 3 goes to column 1, row 1, at x
        // 460 and y 420.
        Draw(o, panels[i], kPanelW * static_cast<double>(i % columns),
             kTitleH + kPanelH * static_cast<double>(i / columns));
    }
    o << "</svg>\n";
    return o.str();
}

}  // namespace tool
