// Frames read one at a time from a frame file (one JSON object, a JSON array of objects, or JSON
// Lines), so that a sequence of any length is run in bounded memory.
#ifndef TAVREL_TOOLS_FRAMES_FRAME_SOURCE_H
#define TAVREL_TOOLS_FRAMES_FRAME_SOURCE_H

#include <cstddef>
#include <functional>
#include <string>

#include "base/common.h"
#include "frames/frame.h"

namespace tool {

// Presentation indices first..last-1 ("A:B"; either end may be left out). `last` < 0: to the end.
struct FrameRange {
    long first = 0;
    long last = -1;
    bool Contains(size_t i) const {
        return static_cast<long>(i) >= first && (last < 0 || static_cast<long>(i) < last);
    }
    bool Past(size_t i) const { return last >= 0 && static_cast<long>(i) >= last; }
};
// Parses "A:B", "A:", ":B" or "A" (the one frame A). Throws Error on anything else.
FrameRange ParseFrameRange(const std::string& text);

struct SourceOptions {
    double peak = 0;   // > 0: the screen peak of every frame, in nits
    std::string name;  // what messages call the input; empty: its path
};

// Calls `sink` with every frame of `path` ("-" is standard input) in order, with its index and
// the shape of the file, until the input ends or `sink` returns false. Returns the number of
// frames passed. A document that is not JSON ends with an Error naming the line.
size_t ReadFrames(const std::string& path, const SourceOptions& options,
                  const std::function<bool(Json&& frame, size_t index, InputShape shape)>& sink);

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_FRAME_SOURCE_H
