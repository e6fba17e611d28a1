// The tool's frame format (see examples/README.md) and the run of frames through the library's
// four entry points, as a display driver makes them.
#ifndef TAVREL_TOOLS_FRAME_H
#define TAVREL_TOOLS_FRAME_H

#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "tavrel/TavrelAlgo.h"
#include "tavrel/hdmd.h"

namespace tool {

// Content kinds by their names in the frame format.
const char* ContentName(uint32_t contentType);
std::string ContentDescription(uint32_t contentType);

struct FrameInput {
    std::string name;
    hdmd::ScreenInfo screen{1};
    hdmd::HdrConfigInfo cfg{};
    hdmd::TavrelAlgoInfo info{};
    hdmd::HdrCalibParam calib{};
    double peak = 0;  // the screen peak the frame names, nits
};

enum class InputShape { kObject, kArray, kLines };

// The frames of a file ("-" is standard input): one JSON object, a JSON array of them, or JSON
// Lines (one object per line).
std::vector<Json> ReadFrameDocuments(const std::string& path, InputShape* shape);
// Checks every member; throws Error naming the frame and the member.
FrameInput ParseFrame(const Json& frame, size_t index);

struct FrameResult {
    int status = 0;  // ProcessHdrAlgos' result
    hdmd::HdrRegister reg{};
    double microseconds = 0;  // time of the ProcessHdrAlgos call
    std::vector<std::string> log;
};

// Drives one engine through CreateHdrAlgos / InitHdrAlgos / ProcessHdrAlgos / DestroyHdrAlgos.
// A second engine of the exported class replays the same calls so that the curve the frame built
// (which the register block does not carry) can be reported and evaluated; its log lines are
// dropped.
class FrameRunner {
  public:
    explicit FrameRunner(LogCapture& log);
    ~FrameRunner();
    FrameRunner(const FrameRunner&) = delete;
    FrameRunner& operator=(const FrameRunner&) = delete;

    FrameResult Run(FrameInput& frame);
    // The replay engine, after the last Run: its tone curve, limits and tables.
    tavrel::TavrelAlgo& engine() { return *replay_; }

  private:
    LogCapture& log_;
    std::unique_ptr<tavrel::TavrelAlgo> replay_;
    bool initialised_ = false;
    uint32_t screenType_ = 0;
};

// Every table and word of the register block under its name.
Json RegisterToJson(const hdmd::HdrRegister& reg);
// Tone curve and PQ limits of an engine.
Json CurveToJson(tavrel::TavrelAlgo& engine);
// Input code sampled by entry k of a 257-entry table with this segment header, capped at maxCode.
int SegmentInput(const hdmd::SegmentHeader& h, int k, int maxCode);
// 16-bit luma codes sampled by entry i of lumaLutFine and of lumaLutCoarse.
inline int LumaFineCode(int i) {
    return 1 + 32 * i;
}
inline int LumaCoarseCode(int i) {
    return 2017 + 256 * i;
}
// PQ level (0..1) sampled by entry j of satLut: 16 fine entries 6, 10, ..., 66, then 256 coarse
// entries 66, 82, ..., 4082, 4095 (in units of 1/4096).
inline double SaturationLevel(int j) {
    if (j < hdmd::kSatFineSize) {
        return (6 + 4 * j) / 4096.0;
    }
    const int step = 16 * (j - hdmd::kSatFineSize);
    return ((step < 4029 ? step : 4029) + 66) / 4096.0;
}

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAME_H
