// Panels that overlay the same tables of two frames, with ticks given by value and label.
#ifndef TAVREL_TOOLS_VIEW_OVERLAY_H
#define TAVREL_TOOLS_VIEW_OVERLAY_H

#include <string>
#include <utility>
#include <vector>

namespace tool {

struct Tick {
    double value;
    std::string label;
};

struct OverlayPanel {
    std::string id;
    std::string title;
    std::string note;
    std::string xLabel, yLabel;
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    std::vector<Tick> xTicks, yTicks;
    // One polyline per series (class "series series-<k>"); empty series are left out.
    std::vector<std::vector<std::pair<double, double>>> series;
    // Horizontal lines across the plot in the colour of a series (class "level level-<k>"),
    // e.g. each frame's screen peak, with a tooltip.
    struct Level {
        double y;
        size_t series;
        std::string label;
    };
    std::vector<Level> levels;
};

// Ticks at the PQ positions of the labelled nits values, labelled "nits (PQ code)".
std::vector<Tick> NitsPqTicks();
// About six evenly spaced ticks over [lo, hi].
std::vector<Tick> LinearTicks(double lo, double hi);

// The panels in `columns` columns under a title, with a legend naming the series.
std::string RenderOverlaySvg(const std::string& title, const std::vector<std::string>& names,
                             const std::vector<OverlayPanel>& panels, int columns);

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_OVERLAY_H
