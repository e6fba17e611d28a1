// The tool's frame format (see examples/README.md): reading frame documents into driver records.
#ifndef TAVREL_TOOLS_FRAMES_FRAME_H
#define TAVREL_TOOLS_FRAMES_FRAME_H

#include <string>
#include <vector>

#include "base/common.h"
#include "tavrel/hdmd.h"

namespace tool {

// Content kinds by their names in the frame format.
const char* ContentName(uint32_t contentType);
std::string ContentDescription(uint32_t contentType);

// What the static metadata says beyond the driver's records (which carry no place for it): the
// mastering display's black, primaries and white point.
struct MasteringColour {
    double minNits = -1;          // below 0 when not given
    bool hasPrimaries = false;    // primaries and white point given
    double primaries[3][2] = {};  // red, green, blue as CIE 1931 x, y
    double whitePoint[2] = {};
};

struct FrameInput {
    std::string name;
    hdmd::ScreenInfo screen{1};
    hdmd::HdrConfigInfo cfg{};
    hdmd::TavrelAlgoInfo info{};
    hdmd::HdrCalibParam calib{};
    double peak = 0;  // the screen peak the frame names, nits
    bool hasPts = false;
    double pts = 0;  // presentation time in seconds, carried through to the output only
    MasteringColour mastering;
};

// How a frame file holds its frames: one JSON object, a JSON array of them, or JSON Lines (one
// object per line). frames/frame_source.h reads them.
enum class InputShape { kObject, kArray, kLines };

// Checks every member; throws Error naming the frame and the member.
FrameInput ParseFrame(const Json& frame, size_t index);

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_FRAME_H
