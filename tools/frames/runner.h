// The run of frames through the library's four entry points, as a display driver makes them.
#ifndef TAVREL_TOOLS_FRAMES_RUNNER_H
#define TAVREL_TOOLS_FRAMES_RUNNER_H

#include <memory>
#include <string>
#include <vector>

#include "base/common.h"
#include "frames/frame.h"
#include "tavrel/TavrelAlgo.h"
#include "tavrel/hdmd.h"

namespace tool {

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

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_RUNNER_H
