#include "cli/frame_input.h"

namespace tool {

size_t ReadInputFrames(
    const std::string& path, const SourceOptions& options,
    const std::function<bool(Json&& frame, size_t index, InputShape shape)>& sink) {
    return ReadFrames(path, options, sink);
}

}  // namespace tool
