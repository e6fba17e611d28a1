// Whole frames through the four entry points. Each input is a short session on a fresh engine:
// optional Init, then up to twelve operations (frames, screen changes, a replacing create), so
// that state carried from frame to frame is exercised. Every frame is checked: its result, the
// register block against the caller-visible model (limits, fixed words, transfer table shapes,
// the SDR gain table, what must carry over), input records unchanged and nothing written outside
// the caller's records. A twin engine driven through the class with table reuse off gets the
// same records and must hand out the same block, byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tavrel/TavrelAlgo.h"
#include "tavrel/TavrelMgr.h"
#include "tavrel/log.h"
#include "testing/FrameChecks.h"
#include "testing/FuzzFrameInput.h"
#include "testing/Guarded.h"

namespace {

constexpr int kMaxOps = 12;

void Quiet(void*, int, int, unsigned, const char*, const char*) {}

[[noreturn]] void Die(const std::string& what, int op) {
    std::fprintf(stderr, "frame invariant broken at operation %d: %s\n", op, what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrel::SetLogSink(&Quiet, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tavrel_fuzz::ByteSource;
    ByteSource src(data, size);
    tavrel_check::EntryModel model;
    std::unique_ptr<tavrel::TavrelAlgo> twin;
    auto newTwin = [&twin] {
        twin = std::make_unique<tavrel::TavrelAlgo>();
        twin->tableReuse = false;
    };
    if (CreateHdrAlgos() != 0) {
        Die("CreateHdrAlgos failed", -1);
    }
    newTwin();
    if (src.U8() & 1) {
        hdmd::ScreenInfo screen{src.U8()};
        if (InitHdrAlgos(&screen) != 0) {
            Die("InitHdrAlgos failed", -1);
        }
        twin->Init(screen);
        model.OnInit();
    }

    // Input records are exact heap blocks, so that AddressSanitizer sees any read past them.
    auto cfg = std::make_unique<hdmd::HdrConfigInfo>();
    auto info = std::make_unique<hdmd::TavrelAlgoInfo>();
    auto calib = std::make_unique<hdmd::HdrCalibParam>();
    tavrel_check::Guarded<hdmd::HdrRegister> reg;
    auto frame = std::make_unique<tavrel_fuzz::FrameRecords>();
    auto before = std::make_unique<hdmd::HdrRegister>();
    auto twinReg = std::make_unique<hdmd::HdrRegister>();
    std::memset(reg.get(), 0x5C, sizeof(hdmd::HdrRegister));

    for (int op = 0; op < kMaxOps && !src.empty(); ++op) {
        const uint8_t kind = src.U8() % 8;
        if (kind == 6) {
            hdmd::ScreenInfo screen{src.U32()};
            if (InitHdrAlgos(&screen) != 0) {
                Die("InitHdrAlgos failed", op);
            }
            twin->Init(screen);
            model.OnInit();
            continue;
        }
        if (kind == 7) {
            if (CreateHdrAlgos() != 0) {
                Die("CreateHdrAlgos failed", op);
            }
            newTwin();
            model.OnCreate();
            continue;
        }
        tavrel_fuzz::ReadFrame(src, *frame);
        *cfg = frame->cfg;
        *info = frame->info;
        *calib = frame->calib;
        *before = *reg;
        const int ret = ProcessHdrAlgos(cfg.get(), info.get(), calib.get(), reg.get());
        if (std::memcmp(cfg.get(), &frame->cfg, sizeof(*cfg)) != 0 ||
            std::memcmp(info.get(), &frame->info, sizeof(*info)) != 0 ||
            std::memcmp(calib.get(), &frame->calib, sizeof(*calib)) != 0) {
            Die("an input record was written", op);
        }
        if (!reg.Intact()) {
            Die("write outside the register block", op);
        }
        const bool refused = calib->hdrFlag == 0 && calib->lutMode != 3;
        if (refused) {
            if (ret != -1 || std::memcmp(before.get(), reg.get(), sizeof(*before)) != 0) {
                Die("a refused SDR frame returned " + std::to_string(ret) +
                        " or wrote the register block",
                    op);
            }
            continue;
        }
        if (ret != 0) {
            Die("frame returned " + std::to_string(ret), op);
        }
        *twinReg = *before;
        twin->Process(frame->info, frame->calib, frame->cfg, *twinReg);
        if (std::memcmp(twinReg.get(), reg.get(), sizeof(*twinReg)) != 0) {
            Die("the block differs from a twin engine's that computes every table", op);
        }
        const tavrel_check::FrameSwitches in{cfg->contentType, calib->hdrFlag, calib->lutMode};
        const std::string e = model.OnFrame(in, info->dynMetadata.payload,
                                            info->dynMetadata.payloadLength, *before, *reg);
        if (!e.empty()) {
            Die(e + " (content type " + std::to_string(in.contentType) + ", lutMode " +
                    std::to_string(in.lutMode) + ")",
                op);
        }
    }
    if (DestroyHdrAlgos() != 0) {
        Die("DestroyHdrAlgos failed", -1);
    }
    return 0;
}
