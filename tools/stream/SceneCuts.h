// Scenes of a clip: hard cuts found where the histogram of the pictures' 12-bit codes changes a
// lot from one picture to the next (or taken from a file), and the smoothing of a statistic over
// a short window that never reaches across a cut.
#ifndef TAVREL_TOOLS_STREAM_SCENECUTS_H
#define TAVREL_TOOLS_STREAM_SCENECUTS_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "stream/PictureStats.h"

namespace tool {

// How far apart two pictures' histograms are: half the sum of the absolute differences of the
// bins' shares, 0 for the same distribution, 1 for two without a common bin.
double HistogramChange(const Histogram& a, const Histogram& b);

// Default change at or above which a picture starts a new scene.
constexpr double kDefaultCutThreshold = 0.5;

// Picture indices (presentation order) listed in a text file, separated by white space or
// commas; '#' starts a comment. Throws Error naming the file and the offending text.
std::vector<int64_t> ReadCutList(const std::string& path);

// Where the scenes start: at the cuts of a list, or where the histogram changes by at least the
// threshold from the previous picture.
class SceneFinder {
  public:
    // `cuts` (sorted picture indices; null: detect the cuts) must outlive the finder.
    SceneFinder(const std::vector<int64_t>* cuts, double threshold)
        : cuts_(cuts), threshold_(threshold) {}

    // Whether picture n (the pictures come in order) starts a scene; `change` is the histogram
    // change when the cuts are detected, else 0.
    bool Starts(int64_t n, const Histogram& histogram, double& change);

  private:
    const std::vector<int64_t>* cuts_;
    double threshold_;
    size_t next_ = 0;
    Histogram previous_{};
};

// The smoothing of a statistic within scenes, for values that come one picture at a time: the
// smoothed value of picture i is the rounded mean of the values in the window
// [i - (window - 1) / 2, i + window / 2], cut short at the ends of i's scene. It is final once
// picture i + window / 2 has come or i's scene has ended, so only about a window of values is kept.
// A window of 0 or 1 gives the values back as they come.
class SceneSmoother {
  public:
    explicit SceneSmoother(int window);

    // The value of the next picture; `startsScene` marks the first picture of a scene (the first
    // picture always starts one).
    void Push(uint32_t value, bool startsScene);
    // No more pictures: the last scene ends.
    void Finish();
    // Whether the next picture's smoothed value is final.
    bool Ready() const;
    // The next picture's smoothed value, in the order the values came. Only when Ready().
    uint32_t Pop();

  private:
    int64_t WindowEnd(int64_t i) const;

    int window_;
    std::deque<uint32_t> values_;  // of pictures first_, first_ + 1, ...
    int64_t first_ = 0;
    int64_t count_ = 0;           // values pushed
    int64_t next_ = 0;            // picture whose smoothed value comes next
    int64_t begin_ = 0;           // first picture of next_'s scene
    std::deque<int64_t> starts_;  // scenes starting after next_
    bool finished_ = false;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_SCENECUTS_H
