/* A C driver consuming the installed package through pkg-config: create, init, one frame,
 * destroy. */
#include <stdio.h>
#include <string.h>
#include <tavrel/TavrelMgr.h>

/* Takes one frame through the installed C interface and returns 0 only if the four calls succeed
   and two words of the register block have their expected values. */
int main(void) {
    static TavrelAlgoInfo info;
    static HdrRegister reg;
    ScreenInfo screen = {1};
    HdrConfigInfo cfg;
    HdrCalibParam calib;
    /* info and reg are static and start zeroed; these two are automatic, so fields not set below
       would be indeterminate. */
    memset(&cfg, 0, sizeof(cfg));
    memset(&calib, 0, sizeof(calib));
    cfg.contentType = 2;
    cfg.staticMaxDisplayLum = 600.0;
    calib.hdrFlag = 1;
    info.staticMetadata.metadataFlag = info.staticMetadata.masteringFlag = 1;
    info.staticMetadata.contentLightFlag = 1;
    info.staticMetadata.maxMasteringLum = 1000;
    if (CreateHdrAlgos() != 0 || InitHdrAlgos(&screen) != 0 ||
        ProcessHdrAlgos(&cfg, &info, &calib, &reg) != 0 || DestroyHdrAlgos() != 0) {
        puts("C consumer: call failed");
        return 1;
    }
    if (reg.lumaSplit != 2017 || reg.cfgWord14 != 2048) {
        puts("C consumer: unexpected register block");
        return 1;
    }
    puts("C consumer ok");
    return 0;
}
