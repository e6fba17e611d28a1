// The whole run at a glance: per-frame results drawn over the frame index on a PQ-spaced nits
// axis. Frames are gathered into at most kTimelineColumns columns (minimum/maximum envelopes of
// each quantity, counts of refused frames and curve changes), so that memory and drawing stay
// bounded however long the run is.
#ifndef TAVREL_TOOLS_VIEW_TIMELINE_H
#define TAVREL_TOOLS_VIEW_TIMELINE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "frames/frame_stats.h"

namespace tool {

constexpr size_t kTimelineColumns = 1000;

// Nits values on the PQ-spaced axis, labelled.
extern const double kNitsTicks[8];

struct Envelope {
    double lo = kNone;
    double hi = kNone;
    void Add(double v);
    void Merge(const Envelope& o);
    bool valid() const { return lo == lo; }
};

// Quantities of a column that do not depend on the screen, in nits.
enum Series { kContentPeak, kAvgRgb, kSeriesCount };
// Quantities of a column for one screen, in nits.
enum ScreenSeries { kScreenPeak, kOutAtContent, kOutAtSource, kSetPeak, kScreenSeriesCount };

// What the frames of a column did on one screen.
struct ScreenColumn {
    Envelope series[kScreenSeriesCount];
    size_t refused = 0;
    size_t changed = 0;
    size_t saturationOn = 0;
    size_t clipping = 0;  // frames whose curve takes the content peak above the screen peak
    size_t ran = 0;
    Envelope clippedPixels;  // measured share of clipped pixels, 0..1, where measured
    void Merge(const ScreenColumn& o);
};

struct TimelineColumn {
    size_t first = 0;  // frame indices in the column
    size_t last = 0;
    double ptsFirst = kNone;
    double ptsLast = kNone;
    Envelope series[kSeriesCount];
    std::vector<ScreenColumn> screens;  // one per screen, in the order they were added
    void Merge(const TimelineColumn& o);
};

class Timeline {
  public:
    // Adds a frame's row on screen `screen` (0 for the first). The first screen's frames lay
    // the columns out; a later screen's frames, added after all of the first's, join the columns
    // of their indices.
    void Add(const FrameStats& s, size_t screen = 0);
    // The measured share (0..1) of the frame's pixels that the screen clips.
    void AddClippedShare(size_t index, double share, size_t screen = 0);
    const std::vector<TimelineColumn>& columns() const { return columns_; }
    size_t framesPerColumn() const { return width_; }
    size_t frames() const { return frames_; }
    size_t screens() const { return screens_; }
    // The SVG document; its element ids and classes are what the report's script reads. Without
    // `withLegend` the legend is left to LegendHtml.
    std::string Svg(const std::string& title, bool withLegend = true) const;
    // The legend as an HTML list (its swatches use the classes of Svg's style sheet).
    std::string LegendHtml() const;

  private:
    // Swatch (SVG elements within 20 by 12) and text of each legend line; "gap" for a space.
    std::vector<std::pair<std::string, std::string>> LegendItems() const;
    TimelineColumn* ColumnOf(size_t index);
    std::vector<TimelineColumn> columns_;
    size_t width_ = 1;  // frames per column, a power of two
    size_t frames_ = 0;
    size_t firstIndex_ = 0;
    bool sawFirst_ = false;
    size_t screens_ = 0;
    std::vector<size_t> addedOn_;  // frames added on each screen
};

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_TIMELINE_H
