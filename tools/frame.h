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

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAME_H
