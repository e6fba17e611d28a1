// One self-contained HTML page about a run of frames: the timeline, the summary and, for the
// frame chosen on the timeline or by number, its curve, gain tables and decoded metadata. The
// page loads nothing from elsewhere (inline SVG, CSS and a short plain script).
#ifndef TAVREL_TOOLS_VIEW_REPORT_H
#define TAVREL_TOOLS_VIEW_REPORT_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "frames/frame_stats.h"
#include "view/timeline.h"

namespace tool {

// Frames embedded with their tables: one frame in K, K doubling whenever more than this many
// would be kept, so that memory and the page stay bounded.
constexpr size_t kReportMaxEmbedded = 1500;

// One scene of the picture strip: its frames [first, end), the frame shown, and two PNG images of
// it: the tone-mapped screen beside the plain one, and the tone-mapped screen with the clipped
// pixels marked.
struct StripPicture {
    size_t first = 0, end = 0, frame = 0;
    std::string pair, marked;
};

// `bytes` in base64 (RFC 4648), for data: URLs.
std::string Base64(const std::string& bytes);

class Report {
  public:
    // Adds the frame just run by `runner` (whose row is `s`).
    void Add(const FrameStats& s, StatsRunner& runner);
    std::string Html(const std::string& title) const;
    size_t frames() const { return timeline_.frames(); }
    size_t stride() const { return stride_; }

    // Where the page opens: the first frame the screen clips, else the most compressed frame, else
    // the first; and why.
    size_t InitialFrame(std::string* why) const;
    // Frame indices where scenes begin: the first frame, each scene-like change the summary
    // counts, and each jump of a tenth or more in the content peak or average.
    const std::vector<size_t>& sceneStarts() const { return sceneStarts_; }
    // The picture strip shown above the chosen frame; `note` when there is none, saying why.
    void SetStrip(std::vector<StripPicture> strip, const std::string& note);
    // The measured share of the frame's pixels that the screen clips.
    void AddClippedShare(size_t index, double share) { timeline_.AddClippedShare(index, share); }

  private:
    Timeline timeline_;
    Json firstStatic_;  // the static metadata of the first frame that carries any
    size_t firstStaticFrame_ = 0;
    std::string strip_;  // the picture strip's HTML, when there is one
    std::vector<size_t> sceneStarts_;
    double lastPeak_ = kNone, lastAverage_ = kNone;
    StatsSummary summary_;
    // Position in the run and compact JSON of each embedded frame.
    std::vector<std::pair<size_t, std::string>> embedded_;
    struct Figures {
        size_t index;
        bool clips;
        double compression;
    };
    std::vector<Figures> figures_;  // of each embedded frame
    size_t stride_ = 1;
    size_t position_ = 0;  // frames added so far
};

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_REPORT_H
