// What the screen does to a clip's pixels, for the views of stats, plot --timeline and report:
// the render pass (view/Render.h) run in-process for its per-picture statistics and for the
// report's picture strip.
#ifndef TAVREL_TOOLS_CLI_PICTURES_H
#define TAVREL_TOOLS_CLI_PICTURES_H

#include <cstddef>
#include <string>
#include <vector>

#include "view/report.h"

namespace tool {

// The measured share (0..1) of each picture's pixels that a screen of `peak` nits clips, by
// picture index (NaN past the end). Empty, with one warning line on standard error, when the
// clip cannot be rendered (a codec FFmpeg does not decode, a picture format the render refuses).
std::vector<double> MeasureClippedShares(const std::string& clip, double peak);

// For each scene of `starts` (frame indices where scenes begin, of `frames` frames in all), up
// to `limit` of them chosen evenly, a pair of thumbnails of a picture near its middle: the
// tone-mapped screen beside the plain one, and the tone-mapped screen in false colour with the
// clipped pixels in magenta. Empty (with a warning) when the clip cannot be rendered.
std::vector<StripPicture> RenderStrip(const std::string& clip, double peak,
                                      const std::vector<size_t>& starts, size_t frames,
                                      size_t limit);

}  // namespace tool

#endif  // TAVREL_TOOLS_CLI_PICTURES_H
