// Frames of the tool's frame format from a video file: one per picture, in presentation order,
// with the CUVA payload exactly as carried and the static metadata in force.
#ifndef TAVREL_TOOLS_STREAM_EXTRACT_H
#define TAVREL_TOOLS_STREAM_EXTRACT_H

#include <functional>
#include <string>
#include <vector>

#include "base/common.h"
#include "stream/Clip.h"
#include "stream/StaticSei.h"

namespace tool {

struct ExtractOptions {
    double peak = 0;  // screen peak in nits for every frame; 0 = the frame format's default
};

// Calls `sink` once per picture of the clip (`kind` from ProbeClip or DetectClip) in presentation
// order with the frame (the same JSON object
// `tavrel extract` writes as one line); stops early when sink returns false. Memory bounded by the
// reordering depth. Throws tool::Error (one line naming the file and the cause). Metadata the
// decoder refuses is still given, with a warning on standard error naming the frame.
// Why the library's decoder refuses a CUVA payload (wrong start code, shorter than its syntax,
// longer than the record), or "" when it takes it.
std::string DecoderRefusal(const std::vector<uint8_t>& bytes);

// The primaries of `s` as the frame format's static.masteringPrimaries: {"red": [x, y], ...}.
Json StaticPrimariesJson(const StaticInfo& s);

void ExtractFrames(const std::string& path, ClipKind kind, const ExtractOptions& options,
                   const std::function<bool(Json&&)>& sink);

// As ExtractFrames, also telling the sink how many pictures the container announces (0 when
// unknown).
void ExtractFramesCounted(const std::string& path, ClipKind kind, const ExtractOptions& options,
                          const std::function<bool(Json&&, int64_t announced)>& sink);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_EXTRACT_H
