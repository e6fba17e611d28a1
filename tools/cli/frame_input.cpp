#include "cli/frame_input.h"

#include <utility>

#include "stream/Extract.h"

namespace tool {

size_t ReadInputFrames(
    const std::string& path, const SourceOptions& options,
    const std::function<bool(Json&& frame, size_t index, InputShape shape)>& sink) {
    const ClipKind kind = path == "-" ? ClipKind::kNone : ProbeClip(path);
    if (kind == ClipKind::kNone) {
        return ReadFrames(path, options, sink);
    }
    // A clip: its frames as extract makes them, one at a time, with the screen peak given.
    ExtractOptions extract;
    extract.peak = options.peak;
    size_t count = 0;
    ExtractFrames(path, kind, extract, [&](Json&& frame) {
        return sink(std::move(frame), count++, InputShape::kLines);
    });
    return count;
}

}  // namespace tool
