// Scenes of a clip: hard cuts found where the histogram of the pictures' 12-bit codes changes a
// lot from one picture to the next (or taken from a file), and the smoothing of a statistic over
// a short window that never reaches across a cut.
#ifndef TAVREL_TOOLS_STREAM_SCENECUTS_H
#define TAVREL_TOOLS_STREAM_SCENECUTS_H

#include <cstdint>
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

// For each value, the rounded mean of the values in the window [i - (window - 1) / 2,
// i + window / 2], cut short at the scenes' ends; sceneStart[i] marks the first picture of each
// scene. A window of 0 or 1 gives the values back.
std::vector<uint32_t> SmoothInScenes(const std::vector<uint32_t>& values,
                                     const std::vector<bool>& sceneStart, int window);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_SCENECUTS_H
