// Construction and destruction of the engine and the small status operations of the frame path.
#include "tavrel/TavrelAlgo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/FrameBuild.h"
#include "engine/ReuseCaches.h"
#include "numeric/Arithmetic.h"
#include "numeric/ContentType.h"
#include "numeric/FixedPoint.h"
#include "numeric/SampleGrids.h"
#include "platform/platform.h"

namespace tavrel {
namespace {

// min(peak, upper) then max(…, 203). The peak comes straight from the driver's record, so any bit
// pattern may arrive; the comparisons give a NaN of either kind (quiet or signalling) the other
// operand, i.e. the upper limit.
double ClampPeak(double peak, double upper) {
    return tf::MaxNum(tf::MinNum(peak, upper), 203.0);
}

}  // namespace

TavrelAlgo::TavrelAlgo() {
    // Members start at their defaults (in-class initialisers); the tables are then cleared with
    // the checked fill, and a failing fill ends construction there.
    if (platform::memset_s(&toneCurve, sizeof(toneCurve), 0, sizeof(toneCurve)) != 0 ||
        platform::memset_s(&regBlock, sizeof(regBlock), 0, sizeof(regBlock)) != 0 ||
        platform::memset_s(&curveType, sizeof(curveType), 0, sizeof(curveType)) != 0 ||
        platform::memset_s(&minDisplayPqCode, sizeof(minDisplayPqCode), 0,
                           sizeof(minDisplayPqCode)) != 0 ||
        platform::memset_s(&curveWord2, sizeof(curveWord2), 0, sizeof(curveWord2)) != 0 ||
        platform::memset_s(&curveWord3, sizeof(curveWord3), 0, sizeof(curveWord3)) != 0 ||
        platform::memset_s(sdrTable, sizeof(sdrTable), 0, sizeof(sdrTable)) != 0) {
        return;
    }
    for (int i = 0; i < 257; ++i) {
        pqLinearTable[i] = static_cast<float>(TfPqForward(grid::PqCode(i)));
    }
    // The only allocation besides the engine itself, made once here so that no frame allocates,
    // and the tables that depend on no input, built into it once. Without it the engine computes
    // every table afresh.
    reuseCaches.reset(new (std::nothrow) ReuseCaches());
    if (reuseCaches != nullptr) {
        engine::BuildConstantTables(reuseCaches->constants);
    }
}

TavrelAlgo::~TavrelAlgo() {
    curMetadata = nullptr;
    frameCount = 0;
    if (workBuffer != nullptr) {
        std::free(workBuffer);
        workBuffer = nullptr;
    }
}

int TavrelAlgo::Init(hdmd::ScreenInfo& info) {
    regBlock.cfgHead = 0;
    regBlock.cfgWord0 = 65536;
    regBlock.cfgWord1 = 4096;
    regBlock.cfgWord2 = 1024;
    regBlock.cfgWord3 = 5;
    regBlock.cfgWord4 = 8;
    regBlock.cfgWord5 = 10;
    regBlock.cfgWord6 = 10;
    regBlock.cfgWord8 = 2;
    regBlock.cfgWord9 = 4;
    regBlock.cfgWord10 = 64;
    regBlock.cfgWord11 = 12;
    regBlock.cfgWord12 = 21;
    regBlock.cfgWord13 = 2;
    regBlock.cfgWord14 = 2048;
    screenType = info.screenType;
    maxDisplayLum = 500.0;
    return 0;
}

void TavrelAlgo::CheckHdrStatus(hdmd::HdrConfigInfo& cfg) {
    if (lastContentType != cfg.contentType) {
        frameCount = 0;
        regBlock.eotfHeader = hdmd::SegmentHeader{};
        std::memset(regBlock.eotfLut, 0, sizeof(regBlock.eotfLut));
        regBlock.oetfHeader = hdmd::SegmentHeader{};
        std::memset(regBlock.oetfLut, 0, sizeof(regBlock.oetfLut));
    }
    const ContentType kind = ContentTypeOf(cfg.contentType);
    if (IsCuva(kind)) {
        maxDisplayLum = ClampPeak(cfg.cuvaMaxDisplayLum, 4000.0);
    } else if (UsesStaticCurve(kind)) {
        maxDisplayLum = ClampPeak(cfg.staticMaxDisplayLum, 1200.0);
    } else {
        maxDisplayLum = 500.0;
    }
}

void TavrelAlgo::InitMaxLum(hdmd::StaticMetadata* md) {
    if (md == nullptr) {
        return;
    }
    unsigned lum = md->maxMasteringLum;
    if (lum < 1000 || lum > 10000) {
        lum = 4000;
    }
    masterMaxPq = TfPqInverse(lum * 0.0001);
}

int TavrelAlgo::VaryFlag(unsigned value, unsigned threshold) {
    const int r = SaturateToInt(avgLum * 1023.0 + 0.5);
    // Both operands are read as signed 32-bit values; only their difference is taken in 64 bits,
    // where no pair of them can overflow it. The threshold is read as signed as well.
    int64_t d = static_cast<int64_t>(static_cast<int32_t>(value)) - r;
    if (d < 0) {
        d = -d;
    }
    return d >= static_cast<int64_t>(static_cast<int32_t>(threshold)) ? 1 : 0;
}

}  // namespace tavrel
