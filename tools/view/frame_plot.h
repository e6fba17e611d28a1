// The picture of one frame: its tone curve and every table of the register block it filled.
#ifndef TAVREL_TOOLS_VIEW_FRAME_PLOT_H
#define TAVREL_TOOLS_VIEW_FRAME_PLOT_H

#include <string>

#include "frames/frame.h"
#include "frames/runner.h"
#include "tavrel/TavrelAlgo.h"

namespace tool {

// `engine` is the runner's replay engine right after the frame ran; `which` says which frame of
// the input it is (e.g. "frame 3, the last of 4").
std::string FramePlotSvg(const FrameInput& f, const FrameResult& r, tavrel::TavrelAlgo& engine,
                         const std::string& which);

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_FRAME_PLOT_H
