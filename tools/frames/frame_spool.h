// Frames kept as their JSON text in an unnamed temporary file, so that a command can write them
// again in any order, in bounded memory; and the frame a picture without CUVA metadata gets.
#ifndef TAVREL_TOOLS_FRAMES_FRAME_SPOOL_H
#define TAVREL_TOOLS_FRAMES_FRAME_SPOOL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/common.h"

namespace tool {

class FrameSpool {
  public:
    // The file is removed by the system however the run ends.
    FrameSpool();
    ~FrameSpool();
    FrameSpool(const FrameSpool&) = delete;
    FrameSpool& operator=(const FrameSpool&) = delete;

    // Keeps one frame; returns its number (0, 1, ... in the order added).
    uint32_t Add(const Json& frame);
    Json Get(uint32_t id);
    size_t size() const { return spans_.size(); }

  private:
    struct Span {
        uint64_t offset;
        uint64_t size;
    };
    std::FILE* file_;
    std::vector<Span> spans_;
    uint64_t end_ = 0;
    std::string text_;
};

// The frame without its CUVA metadata: the same signal (cuva-pq becomes hdr10, cuva-hlg hlg) and
// static metadata, no "dynamic" and no "comment".
void RemoveCuva(Json& frame);

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_FRAME_SPOOL_H
