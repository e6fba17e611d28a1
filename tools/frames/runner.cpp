// One engine driven through the four entry points, and its replay twin for the curve it built.
#include "frames/runner.h"

#include <chrono>

#include "tavrel/TavrelMgr.h"

namespace tool {

FrameRunner::FrameRunner(LogCapture& log) : log_(log), replay_(new tavrel::TavrelAlgo()) {
    CreateHdrAlgos();
}

FrameRunner::~FrameRunner() {
    DestroyHdrAlgos();
}

FrameResult FrameRunner::Run(FrameInput& f) {
    FrameResult r;
    log_.clear();
    if (!initialised_ || f.screen.screenType != screenType_) {
        InitHdrAlgos(&f.screen);
        log_.pause(true);
        replay_->Init(f.screen);
        log_.pause(false);
        initialised_ = true;
        screenType_ = f.screen.screenType;
    }
    // The driver's records are its own; the replay gets copies so that nothing the first call
    // might have touched leaks into the second.
    hdmd::HdrConfigInfo cfg = f.cfg;
    hdmd::HdrCalibParam calib = f.calib;
    auto t0 = std::chrono::steady_clock::now();
    r.status = ProcessHdrAlgos(&cfg, &f.info, &calib, &r.reg);
    auto t1 = std::chrono::steady_clock::now();
    r.microseconds = std::chrono::duration<double, std::micro>(t1 - t0).count();
    r.log = log_.lines();

    if (r.status == 0) {
        hdmd::HdrConfigInfo cfg2 = f.cfg;
        hdmd::HdrCalibParam calib2 = f.calib;
        hdmd::HdrRegister scratch{};
        log_.pause(true);
        replay_->Process(f.info, calib2, cfg2, scratch);
        log_.pause(false);
    }
    return r;
}

}  // namespace tool
