// What one frame did in the engine, in nits: read from the register block the entry points
// filled and from the engine that replayed the frame (its curve, limits and tables), never
// computed beside them.
#ifndef TAVREL_TOOLS_FRAMES_FRAME_STATS_H
#define TAVREL_TOOLS_FRAMES_FRAME_STATS_H

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/common.h"
#include "frames/frame.h"
#include "frames/register.h"
#include "frames/runner.h"
#include "tavrel/CuvaMetadata.h"
#include "tavrel/TavrelAlgo.h"

namespace tool {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// The fixed curve inputs of the rows, in nits (100 nits and SDR reference white).
constexpr double kProbeNits[2] = {100.0, 203.0};

// Where a row reads the curve: the source peak, the content peak, the metadata average and
// kProbeNits.
enum ProbePoint { kAtSourcePeak, kAtContentPeak, kAtAverage, kAt100, kAt203, kProbePoints };

// A curve output above the screen peak by more than this share clips; at or below it (float
// rounding of a curve built to meet the peak) it does not.
constexpr double kClipTolerance = 0.001;

enum class ContentPeakFrom { kNone, kMaxRgb, kMaxCll, kMastering };
const char* ContentPeakFromName(ContentPeakFrom from);

// The rule of FrameStats::clips, on values in nits.
inline bool Clips(double outAtContentPeakNits, double screenPeakNits) {
    return outAtContentPeakNits > screenPeakNits * (1 + kClipTolerance);
}

struct FrameStats {
    size_t index = 0;
    double pts = kNone;  // seconds, when the frame carries it
    std::string name;
    uint32_t contentType = 0;
    int status = 0;         // ProcessHdrAlgos' result
    bool accepted = false;  // status 0 and, for CUVA content, metadata the decoder took
    std::string reason;     // the library's error lines when not accepted
    bool ran = false;       // the engine built tables (status 0)
    // Decoded CUVA statistics, nits (NaN without CUVA metadata).
    double minNits = kNone, avgNits = kNone, varNits = kNone, maxNits = kNone;
    int chosenSet = -1;  // parameter set whose base-curve parameters the curve holds, or -1
    double chosenTargetNits = kNone;
    tavrel::cuva_curve curve{};
    bool cuvaCurve = false;    // content types 0 and 1: the fields of `curve` are in use
    bool staticCurve = false;  // content types 2 and 3: the knee curve's 33-node form
    // The input the curve is built to take to the screen peak: for the CUVA curve the engine's
    // own estimate of the content peak (maxSourcePq, from the metadata statistics, never below
    // the screen peak); for the knee curve the node where its tables reach the screen peak.
    double sourcePeakNits = kNone;
    // The content's own peak: maximum_maxrgb of the CUVA metadata, else MaxCLL, else the
    // mastering display peak as the engine reads it (4000 nits outside 1000..10000).
    double contentPeakNits = kNone;
    ContentPeakFrom contentPeakFrom = ContentPeakFrom::kNone;
    double screenPeakNits = kNone;
    double compression = kNone;        // content peak / screen peak
    double clippedPixelShare = kNone;  // measured share of the picture's pixels clipped, 0..1
    // Curve output (nits) and luma gain (1.0 = unity) at the points of ProbePoint.
    double outAt[kProbePoints] = {kNone, kNone, kNone, kNone, kNone};
    double gainAt[kProbePoints] = {kNone, kNone, kNone, kNone, kNone};
    // The curve's output at the content peak lies above the screen peak by more than
    // kClipTolerance: content from clipsAboveNits up to the content peak lands on the panel's
    // maximum.
    bool clips = false;
    double clipsAboveNits = kNone;
    bool saturation = false;           // the saturation table holds a gain other than 1.0
    std::vector<int> saturationGains;  // the metadata's gains, when it signals them
    bool changed = true;               // curve or tables differ from the previous frame's
    uint64_t curveId = 0;              // identity of the curve and the luma tables
};

// Column names, in row order.
const std::vector<std::string>& StatsColumns();
Json StatsToJson(const FrameStats& s);
std::string StatsCsvHeader();
std::string StatsToCsv(const FrameStats& s);

// Curve output (PQ) at PQ input `pq` as the luma tables see it: the CUVA curve for types 0 and 1,
// the 33-node piecewise-linear knee curve for types 2 and 3; NaN otherwise.
double TableCurve(tavrel::TavrelAlgo& e, double pq);
// The knee curve itself (types 2 and 3).
double KneeCurve(tavrel::TavrelAlgo& e, double pq);
double PqToNits(tavrel::TavrelAlgo& e, double pq);
double NitsToPq(tavrel::TavrelAlgo& e, double nits);
// Luma gain (1.0 = unity) the register block's tables give at input `nits`, linearly between
// the sampled codes; HLG input is taken as on a 1000-nit display.
double LumaGainAt(const hdmd::HdrRegister& reg, uint32_t contentType, double nits);

// The peaks of a frame whose curve the engine has just built (content types 0 to 3), in nits.
struct FramePeaks {
    double sourcePeakNits = kNone;
    double contentPeakNits = kNone;
    ContentPeakFrom contentPeakFrom = ContentPeakFrom::kNone;
    // The content's average: average_maxrgb of the metadata, else MaxFALL; NaN without either.
    double contentAverageNits = kNone;
    double screenPeakNits = kNone;
    double outAtContentPeakNits = kNone;
    bool clips = false;
    double clipsAboveNits = kNone;
};
// `metadata` is the frame's decoded CUVA metadata, or null when it has none the decoder took.
FramePeaks ReadPeaks(tavrel::TavrelAlgo& e, const FrameInput& input,
                     const tavrel::CuvaMetadata* metadata);

// Runs frame documents in order on one engine and reports each.
class StatsRunner {
  public:
    explicit StatsRunner(bool echoLog = false);
    StatsRunner(const StatsRunner&) = delete;
    StatsRunner& operator=(const StatsRunner&) = delete;

    FrameStats Run(const Json& document, size_t index);

    // State after the last Run.
    tavrel::TavrelAlgo& engine() { return runner_->engine(); }
    const FrameInput& input() const { return input_; }
    const FrameResult& result() const { return result_; }
    const tavrel::CuvaMetadata& metadata() const { return meta_; }
    bool decoded() const { return decoded_; }

  private:
    int ChosenSet();
    LogCapture log_;
    std::unique_ptr<FrameRunner> runner_;
    FrameInput input_;
    FrameResult result_;
    tavrel::CuvaMetadata meta_{};
    bool decoded_ = false;
    int lastChosen_ = -1;
    double lastChosenNits_ = kNone;
    bool havePrevious_ = false;
    hdmd::HdrRegister previousReg_{};
    std::string previousCurve_;
};

// The summary of a run of rows, kept in bounded memory (refused frames as ranges).
class StatsSummary {
  public:
    void Add(const FrameStats& s);
    Json ToJson() const;
    std::string ToText() const;
    size_t frames() const { return frames_; }
    size_t clippingFrames() const { return clipping_; }
    size_t firstClippingFrame() const { return firstClip_; }  // valid when clippingFrames() > 0
    bool hasCompression() const { return maxCompression_ > 0; }
    // The frame last added starts a scene-like change.
    bool sceneChanged() const { return sceneChanged_; }
    size_t mostCompressedFrame() const { return maxCompressionAt_; }

  private:
    size_t frames_ = 0;
    size_t refused_ = 0;
    std::vector<std::pair<size_t, size_t>> refusedRanges_;  // first, last
    size_t refusedRangesDropped_ = 0;
    std::unordered_set<uint64_t> curves_;
    size_t sceneChanges_ = 0;
    bool sceneChanged_ = false;
    size_t curveChanges_ = 0;
    size_t clipping_ = 0;
    size_t firstClip_ = 0;
    double maxCompression_ = 0;
    size_t maxCompressionAt_ = 0;
    bool havePrevious_ = false;
    double previousSource_ = kNone;
    int previousSet_ = -1;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_FRAME_STATS_H
