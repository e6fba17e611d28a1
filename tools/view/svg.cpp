// The SVG document, panel frames, axes, ticks, curves, references and markers.
#include "view/svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace tool {
namespace {

// A grid cell is 420 by 360, with the plot at x 70 to 390 and y 52 to 272 inside it. The 88 units
// below have to hold slanted tick labels and the axis title at 272 + 66 = 338, so a change here
// must be checked against the fixed offsets in DrawPanel.
constexpr double kPanelW = 420;
constexpr double kPanelH = 360;
constexpr double kLeft = 70;  // plot area inside a panel
constexpr double kTop = 52;
constexpr double kPlotW = 320;
constexpr double kPlotH = 220;
constexpr double kTitleH = 40;

// Fixed notation never slips into exponent form. A value that is not finite gives no usable
// coordinate and has to be replaced before it gets here, as the polyline helper does.
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2f", v);
    return buf;
}

// Tick label: integers without decimals, small fractions with enough digits.
std::string TickText(double v, double step) {
    char buf[32];
    if (std::fabs(v) < step * 1e-6) {
        v = 0;  // no "-0" from accumulated steps
    }
    // Only steps of one or more drop the decimals: with a step of 0.5 the tick at 1 reads "1.0",
    // in line with "0.5" and "1.5". The tolerance absorbs the error of adding the step repeatedly.
    if (std::fabs(v - std::round(v)) < 1e-9 && step >= 1) {
        std::snprintf(buf, sizeof(buf), "%.0f", v);
    } else if (step >= 0.1) {
        std::snprintf(buf, sizeof(buf), "%.1f", v);
    } else if (step >= 0.01) {
        std::snprintf(buf, sizeof(buf), "%.2f", v);
    } else {
        std::snprintf(buf, sizeof(buf), "%.3g", v);
    }
    return buf;
}

// A "nice" tick step giving about five intervals over the range.
double NiceStep(double range) {
    // Written as a negation so that NaN, like zero or a negative range, gives a step of 1 and
    // never reaches the logarithm.
    if (!(range > 0)) {
        return 1;
    }
    double raw = range / 5;
    // Splits the raw step into a power of ten and a factor, then snaps the factor to 1, 2, 5 or
    // 10. A range of 3.3 gives raw 0.66, power 0.1 and factor 6.6, hence a step of 0.5.
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double f = raw / mag;
    double nice = f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
    return nice * mag;
}

// Writes one panel with its top left corner at (ox, oy). SVG paints in document order, so the
// order of the blocks is the stacking: plot area, grid, shades, reference, curves, marks, legend.
// The frame rectangle is filled and would hide whatever was written before it.
void DrawPanel(std::ostringstream& o, const Panel& p, double ox, double oy) {
    double xMin = p.xMin, xMax = p.xMax, yMin = p.yMin, yMax = p.yMax;
    // An empty or reversed range is widened to one unit, so that X and Y never divide by zero: 5
    // to 5 becomes 5 to 6.
    if (!(xMax > xMin)) {
        xMax = xMin + 1;
    }
    if (!(yMax > yMin)) {
        yMax = yMin + 1;
    }
    // Y is turned over because SVG counts downwards: on an axis from 0 to 2, the value 0.5 lands
    // 55 above the lower edge, at oy + 217. Neither function limits its argument; heights go
    // through clampY, while x values of curves and ticks have to lie within the axis range
    // already.
    auto X = [&](double x) { return ox + kLeft + (x - xMin) / (xMax - xMin) * kPlotW; };
    auto Y = [&](double y) { return oy + kTop + kPlotH - (y - yMin) / (yMax - yMin) * kPlotH; };
    auto clampY = [&](double y) { return std::min(std::max(y, yMin), yMax); };

    o << "<g class=\"panel\" id=\"" << XmlEscape(p.id) << "\">\n";
    o << "<text class=\"title\" x=\"" << Num(ox + kLeft) << "\" y=\"" << Num(oy + 22) << "\">"
      << XmlEscape(p.title) << "</text>\n";
    if (!p.note.empty()) {
        o << "<text class=\"note\" x=\"" << Num(ox + kLeft) << "\" y=\"" << Num(oy + 38) << "\">"
          << XmlEscape(p.note) << "</text>\n";
    }
    o << "<rect class=\"frame\" x=\"" << Num(ox + kLeft) << "\" y=\"" << Num(oy + kTop)
      << "\" width=\"" << Num(kPlotW) << "\" height=\"" << Num(kPlotH) << "\"/>\n";

    // Ticks and grid: the panel's own, or evenly spaced ones.
    std::vector<std::pair<double, std::string>> xt = p.xTicks, yt = p.yTicks;
    const double xs = NiceStep(xMax - xMin);
    // Starts at the first multiple of the step in the range; the slack at both ends keeps a tick
    // that rounding has pushed just past an edge. If the panel brings its own ticks, the condition
    // fails at once and xt stays a plain copy of them.
    for (double t = std::ceil(xMin / xs - 1e-9) * xs; p.xTicks.empty() && t <= xMax + xs * 1e-9;
         t += xs) {
        xt.emplace_back(t, TickText(t, xs));
    }
    const double ys = NiceStep(yMax - yMin);
    for (double t = std::ceil(yMin / ys - 1e-9) * ys; p.yTicks.empty() && t <= yMax + ys * 1e-9;
         t += ys) {
        yt.emplace_back(t, TickText(t, ys));
    }
    // Labelled ticks are long ("1000 nits (0.752)"), so they are set at an angle.
    for (const auto& t : xt) {
        o << "<line class=\"grid\" x1=\"" << Num(X(t.first)) << "\" y1=\"" << Num(oy + kTop)
          << "\" x2=\"" << Num(X(t.first)) << "\" y2=\"" << Num(oy + kTop + kPlotH) << "\"/>\n";
        if (p.xTicks.empty()) {
            o << "<text class=\"tick\" text-anchor=\"middle\" x=\"" << Num(X(t.first)) << "\" y=\""
              << Num(oy + kTop + kPlotH + 16) << "\">" << XmlEscape(t.second) << "</text>\n";
        } else {
            const double ty = oy + kTop + kPlotH + 10;
            o << "<text class=\"tick\" text-anchor=\"end\" transform=\"rotate(-35 "
              << Num(X(t.first)) << " " << Num(ty) << ")\" x=\"" << Num(X(t.first)) << "\" y=\""
              << Num(ty) << "\">" << XmlEscape(t.second) << "</text>\n";
        }
    }
    for (size_t i = 0; i < yt.size(); ++i) {
        const auto& t = yt[i];
        o << "<line class=\"grid\" x1=\"" << Num(ox + kLeft) << "\" y1=\"" << Num(Y(t.first))
          << "\" x2=\"" << Num(ox + kLeft + kPlotW) << "\" y2=\"" << Num(Y(t.first)) << "\"/>\n";
        o << "<text class=\"tick\" text-anchor=\"end\" x=\"" << Num(ox + kLeft - 6) << "\" y=\""
          << Num(Y(t.first) + 4) << "\">" << XmlEscape(t.second) << "</text>\n";
        // Right-hand labels pair with the y ticks by position, not by value, so they must follow
        // the order of yt. A shorter list leaves the remaining ticks without a second label.
        if (i < p.yTicksRight.size()) {
            o << "<text class=\"tick tick-right\" x=\"" << Num(ox + kLeft + kPlotW + 3) << "\" y=\""
              << Num(Y(t.first) + 4) << "\">" << XmlEscape(p.yTicksRight[i]) << "</text>\n";
        }
    }
    if (!p.yRightLabel.empty()) {
        const double rx = ox + kLeft + kPlotW + 46;
        const double ry = oy + kTop + kPlotH / 2;
        o << "<text class=\"label\" text-anchor=\"middle\" transform=\"rotate(-90 " << Num(rx)
          << " " << Num(ry) << ")\" x=\"" << Num(rx) << "\" y=\"" << Num(ry) << "\">"
          << XmlEscape(p.yRightLabel) << "</text>\n";
    }
    o << "<text class=\"label\" text-anchor=\"middle\" x=\"" << Num(ox + kLeft + kPlotW / 2)
      << "\" y=\"" << Num(oy + kTop + kPlotH + (p.xTicks.empty() ? 36 : 66)) << "\">"
      << XmlEscape(p.xLabel) << "</text>\n";
    const double ly = oy + kTop + kPlotH / 2;
    o << "<text class=\"label\" text-anchor=\"middle\" transform=\"rotate(-90 " << Num(ox + 18)
      << " " << Num(ly) << ")\" x=\"" << Num(ox + 18) << "\" y=\"" << Num(ly) << "\">"
      << XmlEscape(p.yLabel) << "</text>\n";

    // Both ends are limited to the axis range, so a shade wholly outside shrinks to zero width at
    // the edge. Taking the smaller x and the absolute difference also copes with swapped ends,
    // since SVG allows no negative width.
    for (const Panel::Shade& sh : p.shades) {
        const double x0 = X(std::max(std::min(sh.x0, xMax), xMin));
        const double x1 = X(std::max(std::min(sh.x1, xMax), xMin));
        o << "<rect class=\"shade " << XmlEscape(sh.cls) << "\" x=\"" << Num(std::min(x0, x1))
          << "\" y=\"" << Num(oy + kTop) << "\" width=\"" << Num(std::fabs(x1 - x0))
          << "\" height=\"" << Num(kPlotH) << "\"><title>" << XmlEscape(sh.label)
          << "</title></rect>\n";
    }
    // Draws the reference, the raw curve and the data curve alike. A height that is not finite
    // goes to the lower edge: clampY would lift positive infinity to the top and let NaN through
    // into the point list.
    auto polyline = [&](const char* cls, const std::vector<std::pair<double, double>>& pts,
                        const std::string& label) {
        o << "<polyline class=\"" << cls << "\" points=\"";
        for (size_t i = 0; i < pts.size(); ++i) {
            double y = pts[i].second;
            if (!std::isfinite(y)) {
                y = yMin;
            }
            o << (i ? " " : "") << Num(X(pts[i].first)) << "," << Num(Y(clampY(y)));
        }
        o << "\">";
        if (!label.empty()) {
            o << "<title>" << XmlEscape(label) << "</title>";
        }
        o << "</polyline>\n";
    };
    if (!p.referencePoints.empty()) {
        polyline("reference", p.referencePoints, p.referenceLabel);
    } else if (p.reference) {
        o << "<line class=\"reference\" x1=\"" << Num(X(p.refX0)) << "\" y1=\""
          << Num(Y(clampY(p.refY0))) << "\" x2=\"" << Num(X(p.refX1)) << "\" y2=\""
          << Num(Y(clampY(p.refY1))) << "\"><title>" << XmlEscape(p.referenceLabel)
          << "</title></line>\n";
    }
    // A message replaces both curves, while shades, reference, marks and markers are drawn
    // regardless.
    if (!p.message.empty()) {
        o << "<text class=\"message\" text-anchor=\"middle\" x=\"" << Num(ox + kLeft + kPlotW / 2)
          << "\" y=\"" << Num(oy + kTop + kPlotH / 2) << "\">" << XmlEscape(p.message)
          << "</text>\n";
    } else {
        if (!p.rawCurve.empty()) {
            polyline("raw-curve", p.rawCurve, p.rawLabel);
        }
        polyline("curve", p.curve, "");
    }
    // Writes the opening tag of a mark and returns the closing one, so that the caller can put a
    // title inside the element. r is the radius of a circle or half the side of a square; a
    // diamond reaches r + 1 from its centre, 5.5 for the 4.5 used here, which brings its area near
    // the circle's.
    auto shape = [&](const Panel::Mark& m, double cx, double cy, double r,
                     const char* prefix = "") {
        const std::string cls = prefix + ("peak " + XmlEscape(m.cls));
        switch (m.shape) {
            case Panel::Shape::kSquare:
                o << "<rect class=\"" << cls << "\" x=\"" << Num(cx - r) << "\" y=\"" << Num(cy - r)
                  << "\" width=\"" << Num(2 * r) << "\" height=\"" << Num(2 * r) << "\">";
                return std::string("</rect>\n");
            case Panel::Shape::kDiamond:
                o << "<path class=\"" << cls << "\" d=\"M" << Num(cx) << "," << Num(cy - r - 1)
                  << " l" << Num(r + 1) << "," << Num(r + 1) << " l" << Num(-r - 1) << ","
                  << Num(r + 1) << " l" << Num(-r - 1) << "," << Num(-r - 1) << " z\">";
                return std::string("</path>\n");
            case Panel::Shape::kCircle:
                break;
        }
        o << "<circle class=\"" << cls << "\" cx=\"" << Num(cx) << "\" cy=\"" << Num(cy)
          << "\" r=\"" << Num(r) << "\">";
        return std::string("</circle>\n");
    };
    for (const Panel::Mark& m : p.peaks) {
        // A level ignores m.x and crosses the whole plot. Either kind is drawn on the nearer edge
        // when its height lies beyond the axis.
        if (m.level) {
            o << "<line class=\"peak " << XmlEscape(m.cls) << "\" x1=\"" << Num(ox + kLeft)
              << "\" x2=\"" << Num(ox + kLeft + kPlotW) << "\" y1=\"" << Num(Y(clampY(m.y)))
              << "\" y2=\"" << Num(Y(clampY(m.y))) << "\"><title>" << XmlEscape(m.label)
              << "</title></line>\n";
        } else {
            const std::string end = shape(m, X(m.x), Y(clampY(m.y)), 4.5);
            o << "<title>" << XmlEscape(m.label) << "</title>" << end;
        }
    }
    for (const auto& m : p.markers) {
        o << "<circle class=\"breakpoint\" cx=\"" << Num(X(m.first)) << "\" cy=\""
          << Num(Y(clampY(m.second))) << "\" r=\"3.5\"><title>" << XmlEscape(p.markerLabel) << " "
          << m.first << "</title></circle>\n";
    }
    if (p.span >= 2) {
        // The legend right of the plot, past the right-hand ticks and their title.
        const double lx = ox + kLeft + kPlotW + 64;
        // The middle of the current legend row. entry moves it on by 19 and sample does not, so a
        // key has to be drawn before its entry is written. The column starts at 390 + 64 = 454,
        // which lies in the panel's second cell.
        double ly = oy + kTop + 8;
        auto entry = [&](const std::string& text) {
            o << "<text class=\"legend\" x=\"" << Num(lx + 30) << "\" y=\"" << Num(ly + 4) << "\">"
              << XmlEscape(text) << "</text>\n";
            ly += 19;
        };
        auto sample = [&](const char* cls) {
            o << "<line class=\"key " << cls << "\" x1=\"" << Num(lx) << "\" x2=\"" << Num(lx + 22)
              << "\" y1=\"" << Num(ly) << "\" y2=\"" << Num(ly) << "\"/>\n";
        };
        o << "<g class=\"panel-legend\">\n";
        if (!p.curveLabel.empty()) {
            sample("curve");
            entry(p.curveLabel);
        }
        if (!p.rawCurve.empty() && !p.rawLabel.empty()) {
            sample("raw-curve");
            entry(p.rawLabel);
        }
        // Tied to the flag alone: a reference drawn through points gets an entry only if
        // `reference` is set as well.
        if (p.reference && !p.referenceLabel.empty()) {
            sample("reference");
            entry(p.referenceLabel);
        }
        for (const Panel::Mark& m : p.peaks) {
            if (m.level) {
                o << "<line class=\"key peak " << XmlEscape(m.cls) << "\" x1=\"" << Num(lx)
                  << "\" x2=\"" << Num(lx + 22) << "\" y1=\"" << Num(ly) << "\" y2=\"" << Num(ly)
                  << "\"/>\n";
            } else {
                o << shape(m, lx + 11, ly, 4.5, "key ");
            }
            entry(m.label);
        }
        for (const Panel::Shade& sh : p.shades) {
            o << "<rect class=\"key shade " << XmlEscape(sh.cls) << "\" x=\"" << Num(lx)
              << "\" y=\"" << Num(ly - 6) << "\" width=\"22\" height=\"12\"/>\n";
            entry(sh.label);
        }
        if (!p.markers.empty() && !p.markerLabel.empty()) {
            o << "<circle class=\"key breakpoint\" cx=\"" << Num(lx + 11) << "\" cy=\"" << Num(ly)
              << "\" r=\"3.5\"/>\n";
            entry(p.markerLabel);
        }
        o << "</g>\n";
    } else {
        // A one-cell panel: the reference and the markers named inside the plot.
        double lx = ox + kLeft + 8;
        double lyy = oy + kTop + 14;
        if (p.reference && !p.referenceLabel.empty()) {
            o << "<text class=\"legend\" x=\"" << Num(lx) << "\" y=\"" << Num(lyy) << "\">- - "
              << XmlEscape(p.referenceLabel) << "</text>\n";
            lyy += 14;
        }
        if (!p.markers.empty() && !p.markerLabel.empty()) {
            o << "<text class=\"legend\" x=\"" << Num(lx) << "\" y=\"" << Num(lyy) << "\">o "
              << XmlEscape(p.markerLabel) << "</text>\n";
        }
    }
    o << "</g>\n";
}

}  // namespace

// Works byte by byte, so UTF-8 characters pass through whole. The apostrophe is left as it is, so
// attributes with escaped text must stand in double quotes. Escape once, on output: a second pass
// would escape the ampersands of the first.
std::string XmlEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
            case '&':
                o += "&amp;";
                break;
            case '<':
                o += "&lt;";
                break;
            case '>':
                o += "&gt;";
                break;
            case '"':
                o += "&quot;";
                break;
            default:
                o += c;
        }
    }
    return o;
}

Panel TablePanel(const std::string& id, const std::string& title, const std::string& xLabel,
                 const std::string& yLabel, const std::vector<double>& x,
                 const std::vector<double>& y, double yScale, double yMax) {
    Panel p;
    p.id = id;
    p.title = title;
    p.xLabel = xLabel;
    p.yLabel = yLabel;
    double top = 0;
    double right = 0;
    // Lists of different length are read up to the shorter one. yScale is a divisor and must not
    // be zero, and x should not be negative, as the axis begins at 0.
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        p.curve.emplace_back(x[i], y[i] / yScale);
        top = std::max(top, y[i] / yScale);
        right = std::max(right, x[i]);
    }
    p.xMin = 0;
    p.xMax = right > 0 ? right : 1;
    if (yMax > 0) {
        p.yMax = yMax;
    } else {
        // Leave room above the largest value, and show at least 0..1.2 for gains.
        const double step = NiceStep(std::max(top, 1.0) * 1.1);
        // Rounds a tenth of headroom up to a whole tick: a largest value of 3 gives 3.3, a step of
        // 0.5 and an axis end of 3.5. Values up to 1 give 1.1, a step of 0.2 and an end of 1.2.
        p.yMax = std::max(1.2, std::ceil(std::max(top, 1.0) * 1.1 / step) * step);
    }
    return p;
}

double TextWidth(size_t chars, double size) {
    return 0.6 * size * static_cast<double>(chars);
}

std::string SvgNum(double v) {
    return Num(v);
}

// Leaves the svg element open: the caller adds the content and the closing tag, as RenderSvg does.
// `style` goes in unescaped, so it must hold no ampersand or less-than sign. The background comes
// first so that all else lies over it.
void BeginSvgDocument(std::ostream& o, double width, double height, const char* style) {
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(width) << "\" height=\""
      << Num(height) << "\" viewBox=\"0 0 " << Num(width) << " " << Num(height) << "\">\n";
    o << "<style>\n" << style << "</style>\n";
    o << "<rect x=\"0\" y=\"0\" width=\"" << Num(width) << "\" height=\"" << Num(height)
      << "\" fill=\"#fafafa\"/>\n";
}

std::string RenderSvg(const std::string& title, const std::vector<Panel>& panels, int columns) {
    columns = std::max(1, columns);
    // Grid cells of each panel: left to right, a panel that does not fit its row starting the
    // next one.
    std::vector<std::pair<int, int>> cell;
    int row = 0, col = 0;
    for (const Panel& p : panels) {
        // Bringing the span into range lets every panel fit a row. With three columns, spans of 2,
        // 2 and 1 give the cells (0,0), (1,0) and (1,2), as the second panel would need a fourth
        // column in row 0.
        const int span = std::min(std::max(p.span, 1), columns);
        if (col + span > columns) {
            ++row;
            col = 0;
        }
        cell.emplace_back(row, col);
        col += span;
    }
    const int rows = panels.empty() ? 0 : row + 1;
    const double w = kPanelW * columns;
    const double h = kTitleH + kPanelH * rows;
    std::ostringstream o;
    // The rules name the classes DrawPanel writes, so the two change together. SVG fills shapes
    // black by default, hence the fill of none on curves, and a shade of any class but clipped
    // needs a rule of its own. Selectors with two classes, such as .peak.content-max, outrank the
    // plain .peak and remove its dashes.
    BeginSvgDocument(
        o, w, h,
        "text { font-family: DejaVu Sans, Arial, sans-serif; fill: #222; }\n"
        ".doc-title { font-size: 18px; font-weight: bold; }\n"
        ".title { font-size: 14px; font-weight: bold; }\n"
        ".note { font-size: 11px; fill: #555; }\n"
        ".tick { font-size: 10px; fill: #444; }\n"
        ".label { font-size: 11px; }\n"
        ".frame { fill: #fff; stroke: #333; stroke-width: 1; }\n"
        ".grid { stroke: #e2e2e2; stroke-width: 1; }\n"
        ".curve { fill: none; stroke: #1f5fb4; stroke-width: 2; }\n"
        ".reference { stroke: #999; stroke-width: 1.2; stroke-dasharray: 5 4; }\n"
        ".breakpoint { fill: #d9480f; stroke: #fff; stroke-width: 1; }\n"
        ".raw-curve { fill: none; stroke: #888; stroke-width: 0.8; }\n"
        ".peak { fill: #2b8a3e; stroke: #2b8a3e; stroke-width: 1; stroke-dasharray: 3 2; }\n"
        ".peak-label { font-size: 10px; fill: #2b8a3e; }\n"
        ".message { font-size: 14px; fill: #555; }\n"
        ".legend { font-size: 11px; fill: #333; }\n"
        ".shade.clipped { fill: #e03131; fill-opacity: 0.14; stroke: none; }\n"
        "polyline.reference { fill: none; }\n"
        ".peak.content-max { fill: #c92a2a; stroke: #fff; stroke-dasharray: none; }\n"
        ".peak.content-average { fill: #e67700; stroke: #fff; stroke-dasharray: none; }\n"
        ".peak.source-peak { fill: #fff; stroke: #2b8a3e; stroke-width: 1.6; "
        "stroke-dasharray: none; }\n");
    o << "<text class=\"doc-title\" x=\"20\" y=\"28\">" << XmlEscape(title) << "</text>\n";
    for (size_t i = 0; i < panels.size(); ++i) {
        // A cell holds the row first, and the column drives x: cell (1,2) starts at 840, 400.
        DrawPanel(o, panels[i], kPanelW * cell[i].second, kTitleH + kPanelH * cell[i].first);
    }
    o << "</svg>\n";
    return o.str();
}

}  // namespace tool
