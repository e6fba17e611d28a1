// What a screen shows of a clip: every picture's register block from the engine (the clip's
// frames run in order, as `frame` runs them), the picture through the display model of
// tavrel/display.h, and the result as PNG, raw panel codes or a video, with statistics of the
// rendered pictures.
//
// The work is pipelined: the calling thread decodes (frame-threaded) and runs the engine; worker
// threads convert each picture's Y'CbCr to R'G'B' and run the model on bands of rows; finished
// pictures are written in order. A few pictures are in flight at a time, so memory stays bounded
// whatever the clip's length.
#ifndef TAVREL_TOOLS_VIEW_RENDER_H
#define TAVREL_TOOLS_VIEW_RENDER_H

#include <cstdint>
#include <string>

#include "frames/frame_source.h"

namespace tool {

enum class RenderFormat { kPng, kPng16, kRgb48, kVideo };

// The second half of --compare.
enum class CompareMode { kNone, kPlain, kStatic, kScreen };

struct RenderOptions {
    std::string input;
    double peak = 0;  // screen peak, nits
    RenderFormat format = RenderFormat::kPng;
    std::string output;   // "" or "-": standard output (rgb48 only)
    bool single = false;  // one picture selected: a PNG is a file, not a folder
    // Which pictures: those in `range` and, from its first, every `every`-th.
    FrameRange range;
    int every = 1;
    std::string framesFrom;  // a frame file whose metadata replaces the clip's
    CompareMode compare = CompareMode::kNone;
    double peak2 = 0;  // the second screen of CompareMode::kScreen
    bool falseColor = false;
    std::string stats;      // per-picture statistics, CSV or (.jsonl, .json) JSON Lines
    std::string registers;  // the rendered pictures' register blocks, 4432 bytes each
    std::string transfer;   // "pq" or "hlg" for a stream that does not say
    int threads = 0;        // decoder threads; 0 lets the decoder choose
    int renderThreads = 0;  // 0: one per processor
};

// Throws Error (one line naming the file and the cause).
void RenderClip(const RenderOptions& options);

// The columns of --stats, in order.
const char* RenderStatsColumns();

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_RENDER_H
