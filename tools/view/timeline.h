// The whole run at a glance: per-frame results drawn over the frame index on a PQ-spaced nits
// axis. Frames are gathered into at most kTimelineColumns columns (minimum/maximum envelopes of
// each quantity, counts of refused frames and curve changes), so that memory and drawing stay
// bounded however long the run is.
#ifndef TAVREL_TOOLS_VIEW_TIMELINE_H
#define TAVREL_TOOLS_VIEW_TIMELINE_H

#include <cstddef>
#include <string>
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

// Quantities of a column, in nits.
enum Series { kMaxRgb, kAvgRgb, kScreenPeak, kOutAtSource, kSetPeak, kSeriesCount };

struct TimelineColumn {
    size_t first = 0;  // frame indices in the column
    size_t last = 0;
    double ptsFirst = kNone;
    Envelope series[kSeriesCount];
    size_t refused = 0;
    size_t changed = 0;
    size_t saturationOn = 0;
    size_t ran = 0;
    void Merge(const TimelineColumn& o);
};

class Timeline {
  public:
    void Add(const FrameStats& s);
    const std::vector<TimelineColumn>& columns() const { return columns_; }
    size_t framesPerColumn() const { return width_; }
    size_t frames() const { return frames_; }
    // The SVG document; its element ids and classes are what the report's script reads.
    std::string Svg(const std::string& title) const;

  private:
    std::vector<TimelineColumn> columns_;
    size_t width_ = 1;  // frames per column, a power of two
    size_t frames_ = 0;
    size_t firstIndex_ = 0;
    bool sawFirst_ = false;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_TIMELINE_H
