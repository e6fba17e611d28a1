#include "view/timeline.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/output.h"
#include "tavrel/TavrelAlgo.h"
#include "view/svg.h"

namespace tool {

const double kNitsTicks[8] = {0.1, 1, 10, 100, 203, 1000, 4000, 10000};

namespace {

constexpr double kLeft = 110;
constexpr double kTop = 80;
constexpr double kPlotW = 1100;
constexpr double kPlotH = 380;
constexpr double kWidth = kLeft + kPlotW + 260;
constexpr double kMarkerRow = kTop + kPlotH + 10;  // refused frames and curve changes
constexpr double kBandRow = kTop + kPlotH + 34;    // saturation on/off
constexpr double kHeight = kBandRow + 80;

const char* const kSeriesClass[kSeriesCount] = {"max-maxrgb", "avg-maxrgb", "screen-peak",
                                                "out-at-source", "set-peak"};
const char* const kSeriesLabel[kSeriesCount] = {"maximum maxrgb", "average maxrgb", "screen peak",
                                                "curve output at the source peak",
                                                "chosen set's target peak"};
const char* const kSeriesColor[kSeriesCount] = {"#c92a2a", "#e67700", "#2b8a3e", "#1c5fb4",
                                                "#862e9c"};

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.1f", v);
    return buf;
}

std::string Text(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

// PQ signal of `nits`, the vertical position of the axis (independent of any engine state).
double Pq(double nits) {
    static tavrel::TavrelAlgo e;
    return e.TfPqInverse(std::fmax(nits, 0.0) * 0.0001);
}

double NiceStep(double range) {
    if (!(range > 0)) {
        return 1;
    }
    const double raw = range / 8;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    return (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * mag;
}

}  // namespace

void Envelope::Add(double v) {
    if (!std::isfinite(v)) {
        return;
    }
    lo = valid() ? std::fmin(lo, v) : v;
    hi = valid() ? std::fmax(hi, v) : v;
}

void Envelope::Merge(const Envelope& o) {
    if (o.valid()) {
        Add(o.lo);
        Add(o.hi);
    }
}

void TimelineColumn::Merge(const TimelineColumn& o) {
    last = o.last;
    for (int k = 0; k < kSeriesCount; ++k) {
        series[k].Merge(o.series[k]);
    }
    refused += o.refused;
    changed += o.changed;
    saturationOn += o.saturationOn;
    ran += o.ran;
    if (!std::isfinite(ptsFirst)) {
        ptsFirst = o.ptsFirst;
    }
}

void Timeline::Add(const FrameStats& s) {
    if (!sawFirst_) {
        firstIndex_ = s.index;
        sawFirst_ = true;
    }
    TimelineColumn c;
    c.first = c.last = s.index;
    c.ptsFirst = s.pts;
    c.series[kMaxRgb].Add(s.maxNits);
    c.series[kAvgRgb].Add(s.avgNits);
    c.series[kScreenPeak].Add(s.screenPeakNits);
    c.series[kOutAtSource].Add(s.outAt[kAtSourcePeak]);
    c.series[kSetPeak].Add(s.chosenTargetNits);
    c.refused = s.accepted ? 0 : 1;
    // The first frame has nothing to change from.
    c.changed = s.changed && frames_ > 0 ? 1 : 0;
    c.saturationOn = s.saturation ? 1 : 0;
    c.ran = s.ran ? 1 : 0;
    ++frames_;

    const size_t slot = (s.index - firstIndex_) / width_;
    if (slot >= kTimelineColumns) {
        // Twice as many frames per column: neighbours merge, the envelopes stay exact.
        std::vector<TimelineColumn> merged;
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
    if (columns_.size() == (s.index - firstIndex_) / width_) {
        columns_.push_back(c);
    } else {
        columns_.back().Merge(c);
    }
}

std::string Timeline::Svg(const std::string& title) const {
    std::ostringstream o;
    const size_t n = columns_.size();
    const double first = n ? static_cast<double>(columns_.front().first) : 0;
    const double end = n ? static_cast<double>(columns_.back().last) + 1 : 1;
    auto X = [&](double index) { return kLeft + (index - first) / (end - first) * kPlotW; };
    auto Y = [&](double nits) { return kTop + kPlotH - Pq(nits) * kPlotH; };

    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"timeline\" width=\"" << Num(kWidth)
      << "\" height=\"" << Num(kHeight) << "\" viewBox=\"0 0 " << Num(kWidth) << " " << Num(kHeight)
      << "\" data-first=\"" << static_cast<size_t>(first) << "\" data-end=\""
      << static_cast<size_t>(end) << "\" data-plot-left=\"" << kLeft << "\" data-plot-width=\""
      << kPlotW << "\" data-frames-per-column=\"" << width_ << "\">\n";
    o << "<style>\n"
         "text { font-family: DejaVu Sans, Arial, sans-serif; fill: #222; font-size: 11px; }\n"
         ".doc-title { font-size: 16px; font-weight: bold; }\n"
         ".frame { fill: #fff; stroke: #333; }\n"
         ".grid { stroke: #e4e4e4; }\n"
         ".series { stroke-width: 1.4; stroke-linejoin: round; fill-opacity: 0.25; }\n"
         ".marker.refused { fill: #c92a2a; }\n"
         ".marker.change { stroke: #555; stroke-width: 1; }\n"
         ".saturation-band.on { fill: #74b816; }\n"
         ".saturation-band.off { fill: #dee2e6; }\n"
         "</style>\n";
    o << "<rect x=\"0\" y=\"0\" width=\"" << Num(kWidth) << "\" height=\"" << Num(kHeight)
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
    for (double t = std::ceil(first / step) * step; t < end; t += step) {
        o << "<text class=\"tick frame-tick\" text-anchor=\"middle\" x=\"" << Num(X(t + 0.5))
          << "\" y=\"" << Num(kBandRow + 30) << "\">" << Text("%.0f", t) << "</text>\n";
    }
    o << "<text class=\"label\" x=\"" << kLeft << "\" y=\"" << Num(kBandRow + 48)
      << "\">frame index</text>\n</g>\n";
    bool havePts = false;
    for (const TimelineColumn& c : columns_) {
        havePts = havePts || std::isfinite(c.ptsFirst);
    }
    if (havePts) {
        o << "<g id=\"time-axis\">\n";
        for (double t = std::ceil(first / step) * step; t < end; t += step) {
            const size_t col = static_cast<size_t>((t - first) / static_cast<double>(width_));
            if (col < n && std::isfinite(columns_[col].ptsFirst)) {
                o << "<text class=\"tick time-tick\" text-anchor=\"middle\" x=\""
                  << Num(X(static_cast<double>(columns_[col].first) + 0.5)) << "\" y=\"" << kTop - 8
                  << "\">" << Text("%.2f s", columns_[col].ptsFirst) << "</text>\n";
            }
        }
        o << "</g>\n";
    }

    // Each quantity as its envelope: upper edge forward, lower edge back, split where frames
    // have no value.
    for (int k = 0; k < kSeriesCount; ++k) {
        o << "<g class=\"series-group\" id=\"series-" << kSeriesClass[k] << "\">\n";
        size_t i = 0;
        while (i < n) {
            if (!columns_[i].series[k].valid()) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < n && columns_[j].series[k].valid()) {
                ++j;
            }
            o << "<polygon class=\"series " << kSeriesClass[k] << "\" stroke=\"" << kSeriesColor[k]
              << "\" fill=\"" << kSeriesColor[k] << "\" points=\"";
            for (size_t c = i; c < j; ++c) {
                const TimelineColumn& col = columns_[c];
                o << Num(X(static_cast<double>(col.first))) << "," << Num(Y(col.series[k].hi))
                  << " " << Num(X(static_cast<double>(col.last) + 1)) << ","
                  << Num(Y(col.series[k].hi)) << " ";
            }
            for (size_t c = j; c-- > i;) {
                const TimelineColumn& col = columns_[c];
                o << Num(X(static_cast<double>(col.last) + 1)) << "," << Num(Y(col.series[k].lo))
                  << " " << Num(X(static_cast<double>(col.first))) << ","
                  << Num(Y(col.series[k].lo)) << (c > i ? " " : "");
            }
            o << "\"/>\n";
            i = j;
        }
        o << "</g>\n";
    }

    // Markers along the axis.
    o << "<g id=\"markers\">\n";
    for (const TimelineColumn& c : columns_) {
        const double x = X(static_cast<double>(c.first) + 0.5 * (c.last - c.first + 1));
        if (c.refused > 0) {
            o << "<path class=\"marker refused\" data-first=\"" << c.first << "\" d=\"M" << Num(x)
              << "," << Num(kMarkerRow) << " l-4,8 h8 z\"><title>" << c.refused
              << " refused frame(s) in " << c.first << "-" << c.last << "</title></path>\n";
        }
        if (c.changed > 0) {
            o << "<line class=\"marker change\" data-first=\"" << c.first << "\" x1=\"" << Num(x)
              << "\" x2=\"" << Num(x) << "\" y1=\"" << Num(kMarkerRow + 10) << "\" y2=\""
              << Num(kMarkerRow + 20) << "\"><title>" << c.changed << " curve change(s) in "
              << c.first << "-" << c.last << "</title></line>\n";
        }
    }
    o << "</g>\n";
    o << "<g id=\"saturation\">\n";
    size_t i = 0;
    while (i < n) {
        const bool on = columns_[i].saturationOn > 0;
        size_t j = i;
        while (j < n && (columns_[j].saturationOn > 0) == on) {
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

    o << "<g id=\"legend\">\n";
    for (int k = 0; k < kSeriesCount; ++k) {
        const double y = kTop + 14 + 18 * k;
        o << "<rect x=\"" << kLeft + kPlotW + 14 << "\" y=\"" << Num(y - 8) << "\" width=\"14\" "
          << "height=\"8\" fill=\"" << kSeriesColor[k] << "\"/><text x=\"" << kLeft + kPlotW + 34
          << "\" y=\"" << Num(y) << "\">" << kSeriesLabel[k] << "</text>\n";
    }
    o << "<text x=\"" << kLeft + kPlotW + 14 << "\" y=\"" << Num(kTop + 14 + 18 * kSeriesCount)
      << "\">" << width_ << " frame(s) per column</text>\n";
    o << "</g>\n</svg>\n";
    return o.str();
}

}  // namespace tool
