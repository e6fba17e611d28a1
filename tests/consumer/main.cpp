// A driver-like consumer of the installed package: create, init, one frame, destroy.
#include <tavrel/TavrelMgr.h>

#include <cstdio>
#include <cstring>

// Does the same round trip from C++, with the records taken from namespace hdmd, and returns 0
// only if the calls succeed and two register words match.
int main() {
    static hdmd::TavrelAlgoInfo info;
    static hdmd::HdrRegister reg;
    hdmd::ScreenInfo screen{1};
    // The empty braces zero the fields that are not set below.
    hdmd::HdrConfigInfo cfg{};
    hdmd::HdrCalibParam calib{};
    cfg.contentType = 2;
    cfg.staticMaxDisplayLum = 600.0;
    calib.hdrFlag = 1;
    info.staticMetadata.metadataFlag = info.staticMetadata.masteringFlag = 1;
    info.staticMetadata.contentLightFlag = 1;
    info.staticMetadata.maxMasteringLum = 1000;
    if (CreateHdrAlgos() != 0 || InitHdrAlgos(&screen) != 0 ||
        ProcessHdrAlgos(&cfg, &info, &calib, &reg) != 0 || DestroyHdrAlgos() != 0) {
        std::puts("consumer: call failed");
        return 1;
    }
    // reg starts zeroed, so a block that was never written fails here too.
    if (reg.lumaSplit != 2017 || reg.cfgWord14 != 2048) {
        std::puts("consumer: unexpected register block");
        return 1;
    }
    std::puts("consumer ok");
    return 0;
}
