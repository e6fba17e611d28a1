// Per-frame orchestration of the table build.
#include "tavrel/TavrelAlgo.h"

namespace tavrel {

void TavrelAlgo::CalcLutCuva(CuvaMetadata& meta, hdmd::HdrCalibParam& calib) {
    (void)meta;
    (void)calib;
    chromaExp = 0;
    ratioExp = 0;
    CalcEotf(1023, 65535);
    CalcOetf(65535, 4095);
}

}  // namespace tavrel
