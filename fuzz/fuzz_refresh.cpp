// The global tone-mapping refresh through the engine class, as a host drives it: screen
// configuration, frames, CheckRefreshLut and RefreshLut in any order (up to twelve operations on
// one engine). Checked after every refresh: the check's answer, curve members finite (a NaN there
// reaches every table), the curve kind, the black code, table limits, chroma ratio tables 0 and 2
// identical and monotonic in the direction of their exponent, and with lutMode 2 or more no table
// changed; after every frame, the frame rules of frame_model.h against the engine's state. A
// twin engine with table reuse off runs the same operations: after each one both must hold the
// same register block, curve words and curve, and have handed out the same frame block.
//
// Layout: per operation one byte (modulo 4: 0 refresh, 1 frame, 2 Init, 3 set the two permission
// words); a refresh takes its static metadata, measured level and mode, calibration record and a
// byte whose bit 0 runs RefreshLut even when the check refuses (a host may do so).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tavrel/TavrelAlgo.h"
#include "tavrel/log.h"
#include "testing/FrameChecks.h"
#include "testing/FuzzFrameInput.h"

namespace {

using tavrel_fuzz::ByteSource;
using tavrel_fuzz::U32Field;

constexpr int kMaxOps = 12;

void Quiet(void*, int, int, unsigned, const char*, const char*) {}

[[noreturn]] void Die(const std::string& what, int op) {
    std::fprintf(stderr, "refresh invariant broken at operation %d: %s\n", op, what.c_str());
    std::abort();
}

// What the engine would copy into a caller's block, as the frame model expects it.
void EngineImage(const tavrel::TavrelAlgo& e, hdmd::HdrRegister& img) {
    img = e.regBlock;
    img.curveType = e.curveType;
    img.minDisplayPqCode = e.minDisplayPqCode;
    img.curveWord2 = e.curveWord2;
    img.curveWord3 = e.curveWord3;
}

bool Finite(double v) {
    return std::isfinite(v);
}

// What a kept table could make differ between an engine that reuses its tables and one that
// computes everything afresh.
bool SameState(const tavrel::TavrelAlgo& a, const tavrel::TavrelAlgo& b) {
    const tavrel::CurveParams& p = a.curveParams;
    const tavrel::CurveParams& q = b.curveParams;
    return std::memcmp(&a.regBlock, &b.regBlock, sizeof(a.regBlock)) == 0 &&
           a.curveType == b.curveType && a.minDisplayPqCode == b.minDisplayPqCode &&
           std::memcmp(&p.p, &q.p, 8 * sizeof(float)) == 0 &&
           std::memcmp(&a.toneCurve.p, &b.toneCurve.p, 8 * sizeof(float)) == 0 &&
           a.toneCurve.curveMode == b.toneCurve.curveMode &&
           std::memcmp(&a.maxDisplayPq, &b.maxDisplayPq, 4 * sizeof(float)) == 0;
}

template <size_t N>
bool Monotonic(const uint16_t (&t)[N], double power) {
    for (size_t i = 1; i < N; ++i) {
        if (power > 0 ? t[i] < t[i - 1] : power < 0 ? t[i] > t[i - 1] : t[i] != 2048) {
            return false;
        }
    }
    return power != 0 || t[0] == 2048;
}

std::string CheckRefresh(const tavrel::TavrelAlgo& e, const hdmd::HdrCalibParam& p,
                         const hdmd::HdrRegister& before) {
    const tavrel::CurveParams& c = e.curveParams;
    if (p.lutMode > 1) {
        if (std::memcmp(&before, &e.regBlock, sizeof(before)) != 0) {
            return "lutMode above 1 changed the tables";
        }
        if (c.p != 0 || c.m != 0 || c.a != 0 || c.b != 0 || e.chromaExp != 0 || e.ratioExp != 0 ||
            e.maxDisplayPq != 0 || e.minDisplayPq != 0 || e.gtmInMaxPq != 0) {
            return "lutMode above 1 left curve members set";
        }
        return {};
    }
    if (!Finite(c.p) || !Finite(c.m) || !Finite(c.a) || !Finite(c.b) || !Finite(e.gtmInMaxPq) ||
        !Finite(e.maxDisplayPq) || !Finite(e.minDisplayPq) || !Finite(e.chromaExp) ||
        !Finite(e.ratioExp)) {
        char buf[200];
        std::snprintf(buf, sizeof(buf), "non-finite curve: p %g m %g a %g b %g in %g out %g..%g",
                      c.p, c.m, c.a, c.b, e.gtmInMaxPq, e.minDisplayPq, e.maxDisplayPq);
        return buf;
    }
    if (e.curveType != (p.lutMode == 1 ? 4 : 6)) {
        return "curve kind " + std::to_string(e.curveType);
    }
    // The single-precision product plus one half, the sum taken in either precision.
    const float scaled = e.minDisplayPq * 16384.0f;
    const int code = static_cast<int>(static_cast<double>(scaled) + 0.5);
    if (e.minDisplayPqCode != code && e.minDisplayPqCode != static_cast<int>(scaled + 0.5f)) {
        return "black code " + std::to_string(e.minDisplayPqCode) + " for " + std::to_string(code);
    }
    const hdmd::HdrRegister& r = e.regBlock;
    std::string err;
    if (!(err = tavrel_check::CheckLimit("lumaLutFine", r.lumaLutFine, 4095)).empty() ||
        !(err = tavrel_check::CheckLimit("lumaLutCoarse", r.lumaLutCoarse, 4095)).empty() ||
        !(err = tavrel_check::CheckLimit("satLut", r.satLut, 4095)).empty() ||
        !(err = tavrel_check::CheckLimit("chromaRatioLut0", r.chromaRatioLut0, 16383)).empty() ||
        !(err = tavrel_check::CheckLimit("chromaRatioLut1", r.chromaRatioLut1, 16383)).empty()) {
        return err;
    }
    if (std::memcmp(r.chromaRatioLut0, r.chromaRatioLut2, sizeof(r.chromaRatioLut0)) != 0) {
        return "chroma ratio tables 0 and 2 differ";
    }
    if (!Monotonic(r.chromaRatioLut0, e.ratioExp * 0.25) ||
        !Monotonic(r.chromaRatioLut1, e.ratioExp)) {
        return "chroma ratio table not monotonic for exponent " + std::to_string(e.ratioExp);
    }
    const uint16_t* s = r.satLut;
    if (s[15] != s[16] || s[268] != s[269] || s[269] != s[270] || s[270] != s[271]) {
        return "satLut entries that sample the same level differ";
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrel::SetLogSink(&Quiet, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteSource src(data, size);
    auto engine = std::make_unique<tavrel::TavrelAlgo>();
    auto twin = std::make_unique<tavrel::TavrelAlgo>();
    twin->tableReuse = false;
    auto twinReg = std::make_unique<hdmd::HdrRegister>();
    auto frame = std::make_unique<tavrel_fuzz::FrameRecords>();
    auto before = std::make_unique<hdmd::HdrRegister>();
    auto image = std::make_unique<hdmd::HdrRegister>();
    auto reg = std::make_unique<hdmd::HdrRegister>();
    uint8_t sdrBefore[tavrel_check::kSdrTableSize];
    uint8_t sdrAfter[tavrel_check::kSdrTableSize];
    bool initialised = false;
    static const uint32_t kScreens[] = {1, 2, 0};
    static const uint32_t kFlags[] = {1, 0, 2};
    static const uint32_t kStrengths[] = {1, 2, 0, 3};
    static const uint32_t kLutModes[] = {0, 1, 2};
    static const uint32_t kRefreshModes[] = {1, 2, 0};
    static const uint32_t kAvgModes[] = {0, 1, 2};
    static const uint32_t kMastering[] = {1000, 4000, 1001, 10000, 0, 600};

    for (int op = 0; op < kMaxOps && !src.empty(); ++op) {
        switch (src.U8() % 4) {
            case 0: {
                hdmd::StaticMetadata md{};
                md.maxMasteringLum = U32Field(src, kMastering, 6);
                md.maxCll = src.U16();
                md.maxFall = src.U16();
                const uint8_t lvl = src.U8();
                const unsigned avgLevel = lvl < tavrel_fuzz::kRaw ? lvl * 1023u / 239u : src.U32();
                const unsigned avgMode = U32Field(src, kAvgModes, 3);
                hdmd::HdrCalibParam p{};
                p.gtmStrength = U32Field(src, kStrengths, 4);
                p.lutMode = U32Field(src, kLutModes, 3);
                p.refreshMode = U32Field(src, kRefreshModes, 3);
                const bool force = src.U8() & 1;
                const uint32_t en = engine->gtmEnable;
                const int want =
                    (p.refreshMode == 2 && en != 0) ||
                            (p.refreshMode == 1 && en == 1 && engine->gtmUpdate == 1) ||
                            (p.refreshMode == 1 && p.gtmStrength != 0 && en != 0)
                        ? 1
                        : 0;
                const int got = engine->CheckRefreshLut(p);
                if (got != want || twin->CheckRefreshLut(p) != want) {
                    Die("CheckRefreshLut gave " + std::to_string(got), op);
                }
                if (got == 1 || force) {
                    *before = engine->regBlock;
                    engine->RefreshLut(md, avgLevel, avgMode, p);
                    twin->RefreshLut(md, avgLevel, avgMode, p);
                    const std::string e = CheckRefresh(*engine, p, *before);
                    if (!e.empty()) {
                        Die(e + " (lutMode " + std::to_string(p.lutMode) + ", screen " +
                                std::to_string(engine->screenType) + ", strength " +
                                std::to_string(p.gtmStrength) + ")",
                            op);
                    }
                }
                break;
            }
            case 1: {
                tavrel_fuzz::ReadFrame(src, *frame);
                EngineImage(*engine, *image);
                std::memcpy(sdrBefore, engine->sdrTable, sizeof(sdrBefore));
                tavrel_check::NextSdrTable(frame->cfg.contentType, frame->info.dynMetadata.payload,
                                           frame->info.dynMetadata.payloadLength, sdrBefore,
                                           sdrAfter);
                *before = *reg;
                *twinReg = *reg;
                engine->Process(frame->info, frame->calib, frame->cfg, *reg);
                twin->Process(frame->info, frame->calib, frame->cfg, *twinReg);
                if (std::memcmp(reg.get(), twinReg.get(), sizeof(*reg)) != 0) {
                    Die("a kept table changed a frame's block", op);
                }
                const tavrel_check::FrameSwitches in{frame->cfg.contentType, frame->calib.hdrFlag,
                                                     frame->calib.lutMode};
                const tavrel_check::EngineBefore eng{image.get(), sdrBefore, initialised};
                const std::string e = tavrel_check::CheckFrame(in, eng, sdrAfter, *before, *reg);
                if (!e.empty()) {
                    Die(e + " (content type " + std::to_string(in.contentType) + ", lutMode " +
                            std::to_string(in.lutMode) + ")",
                        op);
                }
                break;
            }
            case 2: {
                hdmd::ScreenInfo screen{U32Field(src, kScreens, 3)};
                engine->Init(screen);
                twin->Init(screen);
                initialised = true;
                break;
            }
            default:
                engine->gtmEnable = twin->gtmEnable = U32Field(src, kFlags, 3);
                engine->gtmUpdate = twin->gtmUpdate = U32Field(src, kFlags, 3);
                break;
        }
        if (!SameState(*engine, *twin)) {
            Die("engines with and without table reuse differ", op);
        }
    }
    return 0;
}
