// SVG drawing primitives every plot shares: panels with axes and one curve, laid out in a grid.
//
// Each panel has its axes, ticks, labels and exactly one data curve (class "curve"), optionally a
// reference line (class "reference") and marked points (class "breakpoint").
#ifndef TAVREL_TOOLS_VIEW_SVG_H
#define TAVREL_TOOLS_VIEW_SVG_H

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tool {

struct Panel {
    std::string id;  // element id of the panel group
    // Grid cells the panel takes in its row. A panel of two or more cells has its legend in the
    // room right of the plot, where no label meets the curve; a one-cell panel writes the legend
    // of its reference and markers inside the plot, at the top left.
    int span = 1;
    std::string title;
    std::string xLabel;
    std::string yLabel;
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    std::vector<std::pair<double, double>> curve;
    // Reference line from (x0, y0) to (x1, y1), drawn dashed (the diagonal of a tone curve).
    bool reference = false;
    double refX0 = 0, refY0 = 0, refX1 = 1, refY1 = 1;
    std::string referenceLabel;
    std::vector<std::pair<double, double>> markers;
    std::string markerLabel;
    std::string note;  // one line under the title
    // Ticks by value and label; when given they replace the evenly spaced ticks of that axis.
    std::vector<std::pair<double, std::string>> xTicks, yTicks;
    // Second labels of the y ticks, right of the plot (the PQ codes beside nits), and their title.
    std::vector<std::string> yTicksRight;
    std::string yRightLabel;
    std::string curveLabel;  // legend text of the data curve
    // In place of the straight reference line: a reference drawn through these points.
    std::vector<std::pair<double, double>> referencePoints;
    // Ranges of x shaded over the plot's height (class "shade <cls>").
    struct Shade {
        double x0, x1;
        std::string cls, label;
    };
    std::vector<Shade> shades;
    // A thin second curve under the data curve (class "raw-curve"), e.g. what a table samples.
    std::vector<std::pair<double, double>> rawCurve;
    std::string rawLabel;
    // Labelled levels: a point on the curve (class "peak <cls>", drawn as `shape`: a circle, a
    // square or a diamond), or with `level` a horizontal line at y across the plot. The labels
    // go to the legend.
    enum class Shape { kCircle, kSquare, kDiamond };
    struct Mark {
        double x, y;
        std::string cls, label;
        bool level;
        Shape shape = Shape::kCircle;
    };
    std::vector<Mark> peaks;
    // When set, the plot area shows this text (class "message") instead of a curve.
    std::string message;
};

// A panel of one table: entry values `y` (divided by `yScale`) against their inputs `x`; the y axis
// runs from 0 to `yMax`, or to just above the largest value when `yMax` is 0.
Panel TablePanel(const std::string& id, const std::string& title, const std::string& xLabel,
                 const std::string& yLabel, const std::vector<double>& x,
                 const std::vector<double>& y, double yScale, double yMax);

// `s` with &, <, > and " as XML entities, for text and attribute values.
std::string XmlEscape(const std::string& s);

// A coordinate or length as the drawings write it: two decimals.
std::string SvgNum(double v);

// Opens a standalone SVG document of `width` by `height`: the XML declaration, the svg element,
// `style` as its style sheet (the rules without the style element) and the page background.
void BeginSvgDocument(std::ostream& o, double width, double height, const char* style);

// Width in pixels that the drawings reckon for a text of `chars` characters at `size` pixels
// (DejaVu Sans and Arial average under 0.6 of the size per character).
double TextWidth(size_t chars, double size);

// Lays the panels out in `columns` grid cells per row under a document title; a panel that does
// not fit the rest of a row starts the next one.
std::string RenderSvg(const std::string& title, const std::vector<Panel>& panels, int columns);

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_SVG_H
