/*
 * Folds a stream of per-frame figures into a bounded row of columns and draws that row as an SVG
 * chart, with the legend inside it or as an HTML list. Each frame must be added for screen 0
 * first, since only that call opens columns; other screens and the measured pixel shares look up
 * the column and merge into it. When the row is full, neighbours merge and each column covers
 * twice as many frames, so extremes and counts survive while single frames blur together. The
 * drawing and legend methods only read this state.
 */
#include "view/timeline.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "base/output.h"
#include "tavrel/TavrelAlgo.h"
#include "view/svg.h"

namespace tool {

const double kNitsTicks[8] = {0.1, 1, 10, 100, 203, 1000, 4000, 10000};

namespace {

// The plot spans x 110 to 1210 and y 80 to 460. Below it come the marker row at 470, the
// saturation band at 494 and, from 510 on, rows 16 apart for clipping. Svg works out the page
// height from the number of those rows.
constexpr double kLeft = 110;
constexpr double kTop = 80;
constexpr double kPlotW = 1100;
constexpr double kPlotH = 380;
constexpr double kLegendW = 300;
constexpr double kWidth = kLeft + kPlotW + kLegendW;
constexpr double kMarkerRow = kTop + kPlotH + 10;  // refused frames and curve changes
constexpr double kBandRow = kTop + kPlotH + 34;    // saturation on/off
constexpr double kRowPitch = 16;                   // the clipping rows below it

// The tables are indexed by the same k as the series arrays of the columns, so adding or moving a
// series changes them all together. The class names also serve as element ids and as selectors in
// the style sheet of Svg.
const char* const kSeriesClass[kSeriesCount] = {"content-peak", "avg-maxrgb"};
const char* const kSeriesLabel[kSeriesCount] = {"content peak", "average maxrgb"};
const char* const kSeriesColor[kSeriesCount] = {"#c92a2a", "#e67700"};
const char* const kScreenClass[kScreenSeriesCount] = {"screen-peak", "out-at-content",
                                                      "out-at-source", "set-peak"};
const char* const kScreenLabel[kScreenSeriesCount] = {
    "screen peak", "curve output at the content peak", "curve output at the source peak",
    "chosen set's target peak"};
const char* const kScreenColor[kScreenSeriesCount] = {"#2b8a3e", "#1c5fb4", "#15aabf", "#862e9c"};
// Colours of the screens after the first when several are drawn.
const char* const kMoreScreens[] = {"#1c5fb4", "#862e9c", "#0b7285", "#5c940d", "#495057"};

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.1f", v);
    return buf;
}

// `fmt` must hold exactly one conversion for a double; the result is cut at 63 characters.
std::string Text(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

// PQ signal of `nits`, the vertical position of the axis (independent of any engine state).
double Pq(double nits) {
    // One instance is built on first use and serves all later calls. The factor makes 10000 nits
    // the full signal of 1, and fmax turns negative nits and NaN into 0, the lower edge of the
    // plot. 100 nits give about 0.508, close to the middle of the axis.
    static tavrel::TavrelAlgo e;
    return e.TfPqInverse(std::fmax(nits, 0.0) * 0.0001);
}

double NiceStep(double range) {
    if (!(range > 0)) {
        return 1;
    }
    // Aims at eight intervals: 3000 frames give raw 375, factor 3.75 and a step of 500, which
    // makes six.
    const double raw = range / 8;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * mag;
}

// A step of seconds or of clock units giving at most about ten ticks over `range` seconds.
double TimeStep(double range) {
    static const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,    2,    5,    10,   15,
                                   30,   60,   120,  300, 600, 900, 1800, 3600, 7200, 18000};
    // Takes the first step that leaves at most ten intervals: 120 s pass over 10, which would make
    // twelve, and get 15, which makes eight. A range of zero gets the finest step, and one above
    // 180000 s falls through to ten hours.
    for (double s : steps) {
        if (range / s <= 10) {
            return s;
        }
    }
    return 36000;
}

// "12 s", "2.5 s", or a clock "1:30", "1:02:00" from a minute up.
std::string TimeLabel(double t, double step) {
    // Steps of a minute or more write even the first tick as a clock, "0:00". With smaller steps
    // the form changes at one minute, so ticks 15 s apart read "45 s", "1:00", "1:15".
    if (step < 60 && t < 60) {
        return Text(step < 1 ? (step < 0.1 ? "%.2f s" : "%.1f s") : "%.0f s", t);
    }
    const long v = std::lround(t);
    char buf[32];
    if (v >= 3600) {
        std::snprintf(buf, sizeof(buf), "%ld:%02ld:%02ld", v / 3600, v / 60 % 60, v % 60);
    } else {
        std::snprintf(buf, sizeof(buf), "%ld:%02ld", v / 60, v % 60);
    }
    return buf;
}

// "1000 nits" or, when it varies, "600-1000 nits".
std::string Range(const Envelope& e) {
    if (!e.valid()) {
        return "";
    }
    // The ends are compared as printed, so 999.8 and 1000.2 make the single value "1000 nits" and
    // not "1000-1000 nits".
    const std::string lo = Text("%.0f", e.lo);
    const std::string hi = Text("%.0f", e.hi);
    return (lo == hi ? lo : lo + "-" + hi) + " nits";
}

}  // namespace

void Envelope::Add(double v) {
    // A value that is not finite leaves no trace, so callers can pass their figures unchecked. An
    // envelope that received nothing else counts as having no value, and the chart shows a gap
    // there.
    if (!std::isfinite(v)) {
        return;
    }
    lo = valid() ? std::fmin(lo, v) : v;
    hi = valid() ? std::fmax(hi, v) : v;
}

// Adding the two ends covers everything `o` has seen, so no extreme is lost however often columns
// merge.
void Envelope::Merge(const Envelope& o) {
    if (o.valid()) {
        Add(o.lo);
        Add(o.hi);
    }
}

void ScreenColumn::Merge(const ScreenColumn& o) {
    for (int k = 0; k < kScreenSeriesCount; ++k) {
        series[k].Merge(o.series[k]);
    }
    refused += o.refused;
    changed += o.changed;
    saturationOn += o.saturationOn;
    clipping += o.clipping;
    ran += o.ran;
    clippedPixels.Merge(o.clippedPixels);
}

// `o` must hold the frames that follow this column's, as `last` is taken from it outright while
// `first` stays. The times keep the same order but step over missing ones: ptsFirst is filled from
// `o` only if there is none here, and ptsLast stays when `o` has none.
void TimelineColumn::Merge(const TimelineColumn& o) {
    last = o.last;
    for (int k = 0; k < kSeriesCount; ++k) {
        series[k].Merge(o.series[k]);
    }
    // The two columns may have seen different numbers of screens, so the shorter list grows before
    // the loop indexes both.
    if (screens.size() < o.screens.size()) {
        screens.resize(o.screens.size());
    }
    for (size_t k = 0; k < o.screens.size(); ++k) {
        screens[k].Merge(o.screens[k]);
    }
    if (!std::isfinite(ptsFirst)) {
        ptsFirst = o.ptsFirst;
    }
    if (std::isfinite(o.ptsLast)) {
        ptsLast = o.ptsLast;
    }
}

// Finds the column by arithmetic: with a first index of 100 and 4 frames per column, frame 109 is
// in slot 2. The result is null before the first frame, for smaller indices and past the last
// column. The pointer reaches into columns_ and holds only until Add next appends or folds
// columns.
TimelineColumn* Timeline::ColumnOf(size_t index) {
    if (!sawFirst_ || index < firstIndex_) {
        return nullptr;
    }
    const size_t slot = (index - firstIndex_) / width_;
    return slot < columns_.size() ? &columns_[slot] : nullptr;
}

void Timeline::Add(const FrameStats& s, size_t screen) {
    if (screen >= screens_) {
        screens_ = screen + 1;
        addedOn_.resize(screens_, 0);
    }
    ScreenColumn sc;
    sc.series[kScreenPeak].Add(s.screenPeakNits);
    sc.series[kOutAtContent].Add(s.outAt[kAtContentPeak]);
    sc.series[kOutAtSource].Add(s.outAt[kAtSourcePeak]);
    sc.series[kSetPeak].Add(s.chosenTargetNits);
    sc.refused = s.accepted ? 0 : 1;
    // The first frame has nothing to change from.
    sc.changed = s.changed && addedOn_[screen] > 0 ? 1 : 0;
    sc.saturationOn = s.saturation ? 1 : 0;
    sc.clipping = s.clips ? 1 : 0;
    sc.ran = s.ran ? 1 : 0;
    // Counted after the test above, so the first frame of each screen still sees 0 there.
    ++addedOn_[screen];
    // If a further screen is added before screen 0 for a frame that begins a new column, no column
    // is found and its figures are dropped.
    if (screen > 0) {
        TimelineColumn* c = ColumnOf(s.index);
        if (c != nullptr) {
            if (c->screens.size() <= screen) {
                c->screens.resize(screen + 1);
            }
            c->screens[screen].Merge(sc);
        }
        return;
    }
    // This index is the origin of all slot arithmetic, so a run may start at any number. Later
    // indices must not be smaller, as the subtraction is unsigned.
    if (!sawFirst_) {
        firstIndex_ = s.index;
        sawFirst_ = true;
    }
    TimelineColumn c;
    c.first = c.last = s.index;
    c.ptsFirst = c.ptsLast = s.pts;
    c.series[kContentPeak].Add(s.contentPeakNits);
    c.series[kAvgRgb].Add(s.avgNits);
    c.screens.push_back(sc);
    ++frames_;

    const size_t slot = (s.index - firstIndex_) / width_;
    if (slot >= kTimelineColumns) {
        // Twice as many frames per column: neighbours merge, the envelopes stay exact.
        std::vector<TimelineColumn> merged;
        // columns_[i] is the earlier of each pair, the order Merge requires. With an odd count the
        // last column moves on alone, half full, and the next frame joins it.
        for (size_t i = 0; i < columns_.size(); i += 2) {
            TimelineColumn m = columns_[i];
            if (i + 1 < columns_.size()) {
                m.Merge(columns_[i + 1]);
            }
            merged.push_back(m);
        }
        columns_.swap(merged);
        width_ *= 2;
    }
    // The slot is worked out again because the width may just have doubled. With 4 frames per
    // column and 3 columns held, the frame 12 after the first opens slot 3 and the next three join
    // it. ColumnOf repeats this division, so indices have to rise without leaping over a whole
    // column.
    if (columns_.size() == (s.index - firstIndex_) / width_) {
        columns_.push_back(c);
    } else {
        columns_.back().Merge(c);
    }
}

// Call this after Add for the same frame: without a column, or with a share that is not finite, it
// does nothing. The shares form an envelope, and the pixel band shows its upper end.
void Timeline::AddClippedShare(size_t index, double share, size_t screen) {
    TimelineColumn* c = ColumnOf(index);
    if (c != nullptr && std::isfinite(share)) {
        if (c->screens.size() <= screen) {
            c->screens.resize(screen + 1);
        }
        c->screens[screen].clippedPixels.Add(share);
    }
}

std::string Timeline::Svg(const std::string& title, bool withLegend) const {
    std::ostringstream o;
    const size_t n = columns_.size();
    const size_t screens = std::max<size_t>(screens_, 1);
    const bool several = screens > 1;
    // `end` is one past the last frame, so a run of a single frame still fills the plot. With no
    // columns, the range 0 to 1 keeps the division in X defined.
    const double first = n ? static_cast<double>(columns_.front().first) : 0;
    const double end = n ? static_cast<double>(columns_.back().last) + 1 : 1;
    // X gives the left edge of a frame: in a run of 0 to 199, frame 50 starts at 110 + 50 / 200 *
    // 1100 = 385. A column therefore reaches from X(first) to X(last + 1).
    auto X = [&](double index) { return kLeft + (index - first) / (end - first) * kPlotW; };
    auto Y = [&](double nits) { return kTop + kPlotH - Pq(nits) * kPlotH; };
    auto screenOf = [&](const TimelineColumn& c, size_t k) -> const ScreenColumn* {
        return k < c.screens.size() ? &c.screens[k] : nullptr;
    };
    bool measured = false;
    for (const TimelineColumn& c : columns_) {
        for (const ScreenColumn& sc : c.screens) {
            measured = measured || sc.clippedPixels.valid();
        }
    }
    // All clipping rows come first, then as many pixel rows if any share was measured. One
    // measured screen has rows at 510 and 526 and a height of 606; two have 510, 526, 542 and 558
    // and a height of 638.
    const double clipRow = kBandRow + kRowPitch;
    const double pixelRow = clipRow + kRowPitch * static_cast<double>(screens);
    const double lastRow = measured ? pixelRow + kRowPitch * static_cast<double>(screens - 1)
                                    : clipRow + kRowPitch * static_cast<double>(screens - 1);
    const double height = lastRow + 80;

    const double width = withLegend ? kWidth : kLeft + kPlotW + 20;
    // The data attributes hold what is needed to turn a position back into a frame: first + (x -
    // plot left) / plot width * (end - first). They have to agree with X and Y.
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"timeline\" width=\"" << Num(width)
      << "\" height=\"" << Num(height) << "\" viewBox=\"0 0 " << Num(width) << " " << Num(height)
      << "\" data-first=\"" << static_cast<size_t>(first) << "\" data-end=\""
      << static_cast<size_t>(end) << "\" data-plot-left=\"" << kLeft << "\" data-plot-width=\""
      << kPlotW << "\" data-plot-top=\"" << kTop << "\" data-plot-height=\"" << kPlotH
      << "\" data-frames-per-column=\"" << width_ << "\">\n";
    o << "<style>\n"
         "text { font-family: DejaVu Sans, Arial, sans-serif; fill: #222; font-size: 11px; }\n"
         ".doc-title { font-size: 16px; font-weight: bold; }\n"
         ".frame { fill: #fff; stroke: #333; }\n"
         ".grid { stroke: #e4e4e4; }\n"
         ".series { stroke-width: 1.4; stroke-linejoin: round; fill-opacity: 0.25; }\n"
         ".series-edge { fill: none; stroke-width: 2; stroke-dasharray: 8 5; }\n"
         ".series-edge.out-at-source { stroke-width: 4; stroke-dasharray: none; "
         "stroke-opacity: 0.55; }\n"
         ".marker.refused { fill: #c92a2a; }\n"
         ".marker.change { stroke: #555; stroke-width: 1; }\n"
         ".saturation-band.on { fill: #74b816; }\n"
         ".saturation-band.off { fill: #dee2e6; }\n"
         ".clip-band, .pixel-band { fill: #e03131; }\n"
         ".band-none { fill: #f1f3f5; }\n"
         "</style>\n";
    o << "<rect x=\"0\" y=\"0\" width=\"" << Num(width) << "\" height=\"" << Num(height)
      << "\" fill=\"#fafafa\"/>\n";
    o << "<text class=\"doc-title\" x=\"20\" y=\"26\">" << XmlEscape(title) << "</text>\n";
    o << "<rect class=\"frame\" x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kPlotW
      << "\" height=\"" << kPlotH << "\"/>\n";

    // Nits axis, PQ-spaced.
    o << "<g id=\"nits-axis\">\n";
    for (double t : kNitsTicks) {
        const double y = Y(t);
        o << "<line class=\"grid\" x1=\"" << kLeft << "\" x2=\"" << kLeft + kPlotW << "\" y1=\""
          << Num(y) << "\" y2=\"" << Num(y) << "\"/>\n";
        o << "<text class=\"tick nits-tick\" data-nits=\"" << t << "\" text-anchor=\"end\" x=\""
          << kLeft - 6 << "\" y=\"" << Num(y + 4) << "\">" << Text("%g", t) << "</text>\n";
    }
    o << "<text class=\"label\" text-anchor=\"middle\" transform=\"rotate(-90 24 "
      << Num(kTop + kPlotH / 2) << ")\" x=\"24\" y=\"" << Num(kTop + kPlotH / 2)
      << "\">nits (PQ-spaced)</text>\n</g>\n";

    // Frame axis below, seconds above when the frames carry their time.
    const double step = std::fmax(1.0, std::round(NiceStep(end - first)));
    o << "<g id=\"frame-axis\">\n";
    // The step is a whole number of at least 1, and half a frame is added to centre the label on
    // its frame. A run starting at 7 with a step of 5 has its first tick at 10.
    for (double t = std::ceil(first / step) * step; t < end; t += step) {
        o << "<text class=\"tick frame-tick\" text-anchor=\"middle\" x=\"" << Num(X(t + 0.5))
          << "\" y=\"" << Num(lastRow + 30) << "\">" << Text("%.0f", t) << "</text>\n";
    }
    o << "<text class=\"label\" x=\"" << kLeft << "\" y=\"" << Num(lastRow + 48)
      << "\">frame index</text>\n</g>\n";
    // Time ticks at round times, placed between the columns' first times.
    std::vector<size_t> timed;
    for (size_t c = 0; c < n; ++c) {
        if (std::isfinite(columns_[c].ptsFirst)) {
            timed.push_back(c);
        }
    }
    if (!timed.empty()) {
        const TimelineColumn& a = columns_[timed.front()];
        const TimelineColumn& b = columns_[timed.back()];
        const double t0 = a.ptsFirst;
        const double t1 = std::isfinite(b.ptsLast) ? b.ptsLast : b.ptsFirst;
        const double ts = TimeStep(t1 - t0);
        o << "<g id=\"time-axis\">\n";
        size_t at = 0;
        // The slack keeps ticks that rounding pushes just over an end, and adding 0.0 turns a
        // negative zero from ceil into plain zero.
        for (double t = std::ceil(t0 / ts - 1e-9) * ts + 0.0; t <= t1 + ts * 1e-9; t += ts) {
            // As t rises, `at` only moves forward, so one walk over the columns serves all ticks.
            // It stops where the next column starts after t, which keeps the divisor below above
            // zero.
            while (at + 1 < timed.size() && columns_[timed[at + 1]].ptsFirst <= t) {
                ++at;
            }
            const TimelineColumn& c = columns_[timed[at]];
            double x = X(static_cast<double>(c.first));
            // Time is taken as even between the first frames of two neighbouring columns: from
            // frame 0 at 0 s to frame 48 at 2 s, the tick for 1 s stands at frame 24. The last
            // column has no neighbour and goes by its own last time.
            if (at + 1 < timed.size()) {
                const TimelineColumn& d = columns_[timed[at + 1]];
                const double f = (t - c.ptsFirst) / (d.ptsFirst - c.ptsFirst);
                x += std::fmin(std::fmax(f, 0.0), 1.0) *
                     (X(static_cast<double>(d.first)) - X(static_cast<double>(c.first)));
            } else if (std::isfinite(c.ptsLast) && c.ptsLast > c.ptsFirst) {
                const double f = (t - c.ptsFirst) / (c.ptsLast - c.ptsFirst);
                x += std::fmin(std::fmax(f, 0.0), 1.0) *
                     (X(static_cast<double>(c.last)) - X(static_cast<double>(c.first)));
            }
            o << "<line class=\"grid time-grid\" x1=\"" << Num(x) << "\" x2=\"" << Num(x)
              << "\" y1=\"" << kTop - 4 << "\" y2=\"" << kTop << "\"/>\n";
            t = std::fabs(t) < ts * 1e-6 ? 0.0 : t;  // no "-0 s"
            o << "<text class=\"tick time-tick\" data-seconds=\"" << t
              << "\" text-anchor=\"middle\" x=\"" << Num(x) << "\" y=\"" << kTop - 8 << "\">"
              << TimeLabel(t, ts) << "</text>\n";
        }
        o << "</g>\n";
    }

    // Each quantity as its envelope: upper edge forward, lower edge back, split where frames
    // have no value. The screen's lines come last, dashed, so that a line equal to another stays
    // in sight.
    auto envelope = [&](const std::string& id, const std::string& cls, const char* color,
                        const std::function<const Envelope*(const TimelineColumn&)>& get) {
        o << "<g class=\"series-group\" id=\"series-" << id << "\">\n";
        // A dashed quantity: the envelope filled, its upper edge a dashed line of its own (the
        // two edges of a flat envelope would draw the dashes over each other's gaps).
        const bool dashed = cls == "screen-peak" || cls == "out-at-source";
        size_t i = 0;
        auto ok = [&](size_t c) {
            const Envelope* e = get(columns_[c]);
            return e != nullptr && e->valid();
        };
        // Each pass draws one unbroken run of columns, i up to but not including j. Column i has a
        // value, so j ends beyond it and the loop advances.
        while (i < n) {
            if (!ok(i)) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < n && ok(j)) {
                ++j;
            }
            o << "<polygon class=\"series " << cls << "\" stroke=\"" << (dashed ? "none" : color)
              << "\" fill=\"" << color << "\" points=\"";
            // Two points per column, at its left and right edges, make level steps, so a run of
            // one column still has a width.
            for (size_t c = i; c < j; ++c) {
                const TimelineColumn& col = columns_[c];
                const double hi = get(col)->hi;
                o << Num(X(static_cast<double>(col.first))) << "," << Num(Y(hi)) << " "
                  << Num(X(static_cast<double>(col.last) + 1)) << "," << Num(Y(hi)) << " ";
            }
            // The test comes before the decrement, so c goes from j - 1 down to i and stops
            // correctly at 0 although it is unsigned.
            for (size_t c = j; c-- > i;) {
                const TimelineColumn& col = columns_[c];
                const double lo = get(col)->lo;
                o << Num(X(static_cast<double>(col.last) + 1)) << "," << Num(Y(lo)) << " "
                  << Num(X(static_cast<double>(col.first))) << "," << Num(Y(lo))
                  << (c > i ? " " : "");
            }
            o << "\"/>\n";
            // For out-at-source the style sheet makes this edge wide, solid and translucent, so a
            // line under it shows through.
            if (dashed) {
                o << "<polyline class=\"series-edge " << cls << "\" stroke=\"" << color
                  << "\" points=\"";
                for (size_t c = i; c < j; ++c) {
                    const TimelineColumn& col = columns_[c];
                    const double hi = get(col)->hi;
                    o << (c > i ? " " : "") << Num(X(static_cast<double>(col.first))) << ","
                      << Num(Y(hi)) << " " << Num(X(static_cast<double>(col.last) + 1)) << ","
                      << Num(Y(hi));
                }
                o << "\"/>\n";
            }
            i = j;
        }
        o << "</g>\n";
    };
    for (int k = 0; k < kSeriesCount; ++k) {
        envelope(kSeriesClass[k], kSeriesClass[k], kSeriesColor[k],
                 [k](const TimelineColumn& c) { return &c.series[k]; });
    }
    // Later lines paint over earlier ones, so the screen peak ends up on top.
    static const int kOrder[] = {kSetPeak, kOutAtContent, kOutAtSource, kScreenPeak};
    for (size_t sc = 0; sc < screens; ++sc) {
        for (int k : kOrder) {
            if (several && (k == kSetPeak || k == kOutAtSource)) {
                continue;  // one screen's detail; several screens show their peaks and outputs
            }
            const std::string id =
                std::string(kScreenClass[k]) + (sc > 0 ? "-s" + std::to_string(sc) : "");
            // Colours repeat after five further screens, the length of kMoreScreens, and
            // LegendItems chooses them by the same expression. The case below gives the first
            // screen's output the colour of its peak, so that each screen has one colour, with the
            // peak dashed.
            const char* color = several && sc > 0 ? kMoreScreens[(sc - 1) % 5] : kScreenColor[k];
            if (several && sc == 0 && k == kOutAtContent) {
                color = kScreenColor[kScreenPeak];
            }
            envelope(id, kScreenClass[k], color, [&, sc, k](const TimelineColumn& c) {
                const ScreenColumn* s = screenOf(c, sc);
                return s != nullptr ? &s->series[k] : nullptr;
            });
        }
    }

    // Markers along the axis (the first screen's).
    o << "<g id=\"markers\">\n";
    for (const TimelineColumn& c : columns_) {
        const ScreenColumn* s = screenOf(c, 0);
        if (s == nullptr) {
            continue;
        }
        // The middle of the column: frames 10 to 13 give 12, halfway between the edges 10 and 14.
        const double x = X(static_cast<double>(c.first) + 0.5 * (c.last - c.first + 1));
        if (s->refused > 0) {
            o << "<path class=\"marker refused\" data-first=\"" << c.first << "\" d=\"M" << Num(x)
              << "," << Num(kMarkerRow) << " l-4,8 h8 z\"><title>" << s->refused
              << " refused frame(s) in " << c.first << "-" << c.last << "</title></path>\n";
        }
        if (s->changed > 0) {
            o << "<line class=\"marker change\" data-first=\"" << c.first << "\" x1=\"" << Num(x)
              << "\" x2=\"" << Num(x) << "\" y1=\"" << Num(kMarkerRow + 10) << "\" y2=\""
              << Num(kMarkerRow + 20) << "\"><title>" << s->changed << " curve change(s) in "
              << c.first << "-" << c.last << "</title></line>\n";
        }
    }
    o << "</g>\n";
    o << "<g id=\"saturation\">\n";
    size_t i = 0;
    // One frame with saturation mapping is enough to show its whole column as on. Neighbouring
    // columns of equal state then join into one rectangle.
    auto satOn = [&](size_t c) {
        const ScreenColumn* s = screenOf(columns_[c], 0);
        return s != nullptr && s->saturationOn > 0;
    };
    while (i < n) {
        const bool on = satOn(i);
        size_t j = i;
        while (j < n && satOn(j) == on) {
            ++j;
        }
        const double x0 = X(static_cast<double>(columns_[i].first));
        const double x1 = X(static_cast<double>(columns_[j - 1].last) + 1);
        o << "<rect class=\"saturation-band " << (on ? "on" : "off") << "\" x=\"" << Num(x0)
          << "\" y=\"" << Num(kBandRow) << "\" width=\"" << Num(x1 - x0)
          << "\" height=\"10\"><title>saturation mapping " << (on ? "on" : "off") << ", frames "
          << columns_[i].first << "-" << columns_[j - 1].last << "</title></rect>\n";
        i = j;
    }
    o << "<text class=\"label\" text-anchor=\"end\" x=\"" << kLeft - 6 << "\" y=\""
      << Num(kBandRow + 9) << "\">saturation</text>\n";
    o << "<text class=\"label\" text-anchor=\"end\" x=\"" << kLeft - 6 << "\" y=\""
      << Num(kMarkerRow + 12) << "\">refused, changed</text>\n</g>\n";

    // Clipping: per screen, the share of each column's frames that clip, and where measured the
    // largest share of clipped pixels; the darker, the more.
    std::vector<Envelope> screenPeaks(screens);
    for (const TimelineColumn& c : columns_) {
        for (size_t k = 0; k < c.screens.size() && k < screens; ++k) {
            screenPeaks[k].Merge(c.screens[k].series[kScreenPeak]);
        }
    }
    auto band = [&](const char* id, const char* cls, double y, size_t sc, bool pixels) {
        o << "<g id=\"" << id << (sc > 0 ? "-s" + std::to_string(sc) : std::string()) << "\">\n";
        o << "<rect class=\"band-none\" x=\"" << kLeft << "\" y=\"" << Num(y) << "\" width=\""
          << kPlotW << "\" height=\"10\"/>\n";
        for (const TimelineColumn& c : columns_) {
            const ScreenColumn* s = screenOf(c, sc);
            if (s == nullptr) {
                continue;
            }
            // Frames that did not run are left out of the divisor, so they do not thin the share.
            // A column in which none ran counts as 0 and never divides by zero.
            const double share =
                pixels ? (s->clippedPixels.valid() ? s->clippedPixels.hi : 0.0)
                       : (s->ran > 0 ? static_cast<double>(s->clipping) / s->ran : 0.0);
            if (!(share > 0)) {
                continue;
            }
            const double x0 = X(static_cast<double>(c.first));
            const double x1 = X(static_cast<double>(c.last) + 1);
            // Opacity starts at 0.25 to keep the smallest share visible. 3 clipping frames of 12
            // give 0.25 + 0.75 * 0.25 = 0.44. The root lifts small pixel shares: 4 % gives 0.40,
            // where a straight scale would give 0.28.
            o << "<rect class=\"" << cls << "\" data-first=\"" << c.first << "\" x=\"" << Num(x0)
              << "\" y=\"" << Num(y) << "\" width=\"" << Num(x1 - x0)
              << "\" height=\"10\" fill-opacity=\""
              << Text("%.2f", pixels ? 0.25 + 0.75 * std::sqrt(share) : 0.25 + 0.75 * share)
              << "\"><title>";
            if (pixels) {
                o << Text("%.3g", share * 100) << " % of the pixels clipped (most of a frame) in ";
            } else {
                o << s->clipping << " of " << s->ran << " frame(s) clip in ";
            }
            o << c.first << "-" << c.last << "</title></rect>\n";
        }
        const std::string name = several ? Range(screenPeaks[sc]) : std::string();
        o << "<text class=\"label\" text-anchor=\"end\" x=\"" << kLeft - 6 << "\" y=\""
          << Num(y + 9) << "\">" << (pixels ? "pixels" : "clips") << (several ? " " + name : "")
          << "</text>\n</g>\n";
    };
    for (size_t sc = 0; sc < screens; ++sc) {
        band("clipping", "clip-band", clipRow + kRowPitch * static_cast<double>(sc), sc, false);
    }
    if (measured) {
        for (size_t sc = 0; sc < screens; ++sc) {
            band("clipped-pixels", "pixel-band", pixelRow + kRowPitch * static_cast<double>(sc), sc,
                 true);
        }
    }

    if (withLegend) {
        // The legend: every line, mark and band.
        o << "<g id=\"legend\">\n";
        const double lx = kLeft + kPlotW + 14;
        double ly = kTop + 6;
        // The first part of an item is finished markup and goes in as it is; the second is plain
        // text and is escaped.
        for (const auto& item : LegendItems()) {
            if (item.first == "gap") {
                ly += 6;
                continue;
            }
            o << "<g transform=\"translate(" << Num(lx) << " " << Num(ly - 6) << ")\">"
              << item.first << "</g>";
            // Lines of at most 40 characters, broken between words.
            std::string rest = item.second;
            while (!rest.empty()) {
                size_t cut = rest.size();
                if (cut > 40) {
                    // Looks for the last space at position 40 or before, and cuts hard at 40 if
                    // there is none or only a leading one. A text of 50 characters with spaces at
                    // 30 and 44 gives a line of 30 and, with the space skipped, one of 19.
                    cut = rest.rfind(' ', 40);
                    cut = cut == std::string::npos || cut == 0 ? 40 : cut;
                }
                o << "<text x=\"" << Num(lx + 26) << "\" y=\"" << Num(ly + 4) << "\">"
                  << XmlEscape(rest.substr(0, cut)) << "</text>\n";
                rest = cut < rest.size() ? rest.substr(rest[cut] == ' ' ? cut + 1 : cut) : "";
                ly += 15;
            }
            ly += 2;
        }
    }
    o << "</g>\n</svg>\n";
    return o.str();
}

// Gives pairs of swatch markup and plain text, the single source for both forms of the legend. The
// word "gap" as markup stands for extra space, and empty markup for a line without a swatch.
std::vector<std::pair<std::string, std::string>> Timeline::LegendItems() const {
    const size_t screens = std::max<size_t>(screens_, 1);
    const bool several = screens > 1;
    bool measured = false;
    std::vector<Envelope> screenPeaks(screens);
    for (const TimelineColumn& c : columns_) {
        for (size_t k = 0; k < c.screens.size() && k < screens; ++k) {
            screenPeaks[k].Merge(c.screens[k].series[kScreenPeak]);
            measured = measured || c.screens[k].clippedPixels.valid();
        }
    }
    // Swatches 20 by 12 from their origin.
    auto line = [](const char* color, bool dashed) {
        return std::string("<line x1=\"0\" x2=\"20\" y1=\"6\" y2=\"6\" stroke=\"") + color +
               "\" stroke-width=\"2.5\"" + (dashed ? " stroke-dasharray=\"5 3\"" : "") + "/>";
    };
    auto box = [](const char* cls) {
        // These swatches carry classes in place of colours, so they look right only where the
        // style rules written by Svg apply.
        return std::string("<rect class=\"key ") + cls +
               "\" x=\"0\" y=\"1\" width=\"20\" height=\"10\"/>";
    };
    std::vector<std::pair<std::string, std::string>> items;
    for (int k = 0; k < kSeriesCount; ++k) {
        items.emplace_back(line(kSeriesColor[k], false),
                           k == kContentPeak ? "content peak (maximum_maxrgb, MaxCLL or mastering)"
                                             : kSeriesLabel[k]);
    }
    // Follows the choice made in Svg: several screens get two entries each, peak and output, told
    // apart by the range of their peaks, while a single screen gets all four lines.
    for (size_t sc = 0; sc < screens; ++sc) {
        if (several) {
            const char* color = sc > 0 ? kMoreScreens[(sc - 1) % 5] : kScreenColor[kScreenPeak];
            items.emplace_back(line(color, true),
                               "screen " + Range(screenPeaks[sc]) + ": its peak");
            items.emplace_back(line(color, false), "  and the curve output at the content peak");
            continue;
        }
        for (int k : {kScreenPeak, kOutAtContent, kOutAtSource, kSetPeak}) {
            const bool dashed = k == kScreenPeak;
            items.emplace_back(
                line(kScreenColor[k], dashed),
                std::string(kScreenLabel[k]) +
                    (k == kScreenPeak ? " " + Range(screenPeaks[0]) : std::string()));
        }
    }
    items.emplace_back("gap", "");
    items.emplace_back("<path class=\"key marker refused\" d=\"M10,2 l-4,8 h8 z\"/>",
                       "refused frame(s) in the column");
    items.emplace_back("<line class=\"key marker change\" x1=\"10\" x2=\"10\" y1=\"1\" y2=\"11\"/>",
                       "the curve or a table changed");
    items.emplace_back(box("saturation-band on"), "saturation mapping on");
    items.emplace_back(box("saturation-band off"), "saturation mapping off");
    items.emplace_back(box("clip-band"),
                       "clips: share of the column's frames whose curve output at the content "
                       "peak lies above the screen peak");
    if (measured) {
        items.emplace_back(box("pixel-band"), "pixels: the measured share of clipped pixels");
    }
    items.emplace_back("gap", "");
    items.emplace_back(
        "", std::to_string(width_) + " frame(s) per column; in the bands, the darker the more");
    return items;
}

// Builds the legend for use outside the chart. Spacers are dropped, and an item without a swatch
// becomes text alone.
std::string Timeline::LegendHtml() const {
    std::string h = "<ul id=\"timeline-legend\">\n";
    for (const auto& item : LegendItems()) {
        if (item.first == "gap") {
            continue;
        }
        h += "<li>";
        if (!item.first.empty()) {
            h += "<svg class=\"swatch\" width=\"20\" height=\"12\" viewBox=\"0 0 20 12\">" +
                 item.first + "</svg> ";
        }
        h += XmlEscape(item.second) + "</li>\n";
    }
    return h + "</ul>\n";
}

}  // namespace tool
