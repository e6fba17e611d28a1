/*
 * Gives the commands one way to read frames, whether from a frame file or a video clip.
 * ReadInputFrames picks the source, and RunInputStats builds on it to run frames through a
 * StatsRunner.
 */
#include "cli/frame_input.h"

#include <utility>

#include "stream/Extract.h"

namespace tool {

size_t ReadInputFrames(
    const std::string& path, const SourceOptions& options,
    const std::function<bool(Json&& frame, size_t index, InputShape shape)>& sink) {
    // Standard input is not probed and counts as a frame file.
    const ClipKind kind = path == "-" ? ClipKind::kNone : ProbeClip(path);
    if (kind == ClipKind::kNone) {
        return ReadFrames(path, options, sink);
    }
    // A clip: its frames as extract makes them, one at a time, with the screen peak given.
    ExtractOptions extract;
    extract.peak = options.peak;
    size_t count = 0;
    ExtractFrames(path, kind, extract, [&](Json&& frame) {
        // The sink gets the index before the increment, so count ends as the number of frames
        // delivered, including the one that stopped the run.
        return sink(std::move(frame), count++, InputShape::kLines);
    });
    return count;
}

void RunInputStats(const std::string& path, const FrameRange& range, double peak,
                   StatsRunner& runner, const std::function<void(const FrameStats&)>& each) {
    SourceOptions source;
    source.peak = peak;
    ReadInputFrames(path, source, [&](Json&& doc, size_t index, InputShape) {
        // Tested before running, so the first frame past the range never touches the runner.
        if (range.Past(index)) {
            return false;
        }
        // Frames ahead of the range run too but are not reported: 2:4 runs 0 to 3 and reports 2
        // and 3.
        const FrameStats s = runner.Run(doc, index);
        if (range.Contains(index)) {
            each(s);
        }
        return true;
    });
}

}  // namespace tool
