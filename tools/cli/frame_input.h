// The frames a command reads: those of a frame file, one at a time (frames/frame_source.h),
// or of a video file, extracted on the fly (stream/Extract.h); the command layer joins the two.
#ifndef TAVREL_TOOLS_CLI_FRAME_INPUT_H
#define TAVREL_TOOLS_CLI_FRAME_INPUT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "frames/frame_source.h"
#include "frames/frame_stats.h"

namespace tool {

// As ReadFrames: `sink` sees every frame of `path` in presentation order until it returns false.
size_t ReadInputFrames(
    const std::string& path, const SourceOptions& options,
    const std::function<bool(Json&& frame, size_t index, InputShape shape)>& sink);

// The number of frames of `path` when it can be told without reading it all: the pictures a
// container announces, the lines of a JSON Lines file; 0 otherwise (standard input, a JSON array,
// a raw stream).
int64_t CountInputFrames(const std::string& path);

// Every frame of `path` (screen peak `peak` when above 0) through `runner` in order up to the end
// of `range`; the earlier frames run too, as lutMode 1 and 2 and the changed column depend on
// them. `each` gets the statistics of the frames inside the range.
void RunInputStats(const std::string& path, const FrameRange& range, double peak,
                   StatsRunner& runner, const std::function<void(const FrameStats&)>& each);

}  // namespace tool

#endif  // TAVREL_TOOLS_CLI_FRAME_INPUT_H
