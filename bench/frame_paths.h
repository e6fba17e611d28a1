// The frame paths the benchmark and the call counter run: one input per path, the same records
// for both, so that the counted calls are the calls of the timed frames.
#ifndef TAVREL_BENCH_FRAME_PATHS_H
#define TAVREL_BENCH_FRAME_PATHS_H

#include <cstdint>
#include <cstring>

#include "tavrel/TavrelAlgo.h"
#include "testing/FrameRecords.h"

namespace bench {

// Two parameter sets with base parameters (targets 1000 nits and 100 nits), set 0 with spline
// segments of modes 0 and 2, set 1 with one of mode 2, three saturation gains.
inline constexpr uint8_t kTwoSets[] = {0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xF0, 0x1F, 0x19,
                                       0x43, 0x15, 0xE0, 0x64, 0x52, 0x8A, 0x43, 0x94, 0xE2, 0x58,
                                       0x64, 0x12, 0xD1, 0x92, 0xAC, 0xE2, 0x25, 0x8C, 0x83, 0x24,
                                       0x10, 0x6E, 0xE0, 0x7B, 0x20, 0xFF, 0xCC, 0x12, 0xFF, 0xE8,
                                       0x46, 0xEE, 0x3E, 0x8F, 0xFF, 0xFE, 0xE0, 0x01, 0x32, 0x00};

enum class Payload { kNone, kTwoSets, kSdrTable };

// Calls of pow, powf, exp and sqrt that one frame of a path makes when every table is computed
// afresh by the straightforward algorithm (one entry after the other, every transfer function
// and knee fit evaluated where the algorithm names it). Counted exactly with bench/call_count
// on that implementation; they define the floor of each path.
struct CallCounts {
    int pow, powf, exp, sqrt;
};

struct FramePath {
    const char* name;
    uint32_t contentType;
    double peak;
    uint32_t lutMode;
    Payload payload;
    CallCounts calls;
};

// Where the calls come from (257-entry EOTF, OETF and degamma tables, 64 + 256 luma entries,
// 16 + 256 saturation entries):
//   EOTF: PQ 2 pow + the 1/1.8 pow per entry; HLG the 1/1.8 pow, and exp above code 511.
//   OETF: x^1.8 and the PQ inverse, 3 pow per entry. Degamma: 1 pow per entry.
//   CUVA luma entry: x^1.8, PQ inverse, the curve (2 or 4 powf), PQ forward, the gain: 6 pow
//   (7 for HLG); saturation entry: the curve and the gain powf. lutMode 0 adds the curve build.
//   Static-metadata luma entry: the knee curve at the entry and at both ends of its 1/32 step,
//   each a PQ forward and inverse pair (or one PQ inverse above 24/32).
inline constexpr FramePath kPaths[] = {
    {"CuvaPq_lutMode0", 0, 1000, 0, Payload::kTwoSets, {3729, 2660, 0, 1}},
    {"CuvaPq_lutMode1", 0, 1000, 1, Payload::kTwoSets, {3721, 2640, 0, 0}},
    {"CuvaHlg", 1, 1000, 0, Payload::kTwoSets, {3535, 2660, 220, 1}},
    {"Hdr10_600nit", 2, 600, 0, Payload::kNone, {6427, 8, 0, 0}},
    {"Hlg", 3, 1000, 0, Payload::kNone, {7353, 8, 220, 0}},
    {"Sdr_lutMode3", 4, 100, 3, Payload::kSdrTable, {4, 0, 0, 0}},
    {"ContentType7", 7, 1000, 0, Payload::kNone, {257, 0, 0, 0}},
};

using tavrel_test::FrameCall;

inline void Fill(const FramePath& p, FrameCall& r) {
    r = FrameCall{};
    r.cfg.contentType = p.contentType;
    r.cfg.cuvaMaxDisplayLum = p.peak;
    r.cfg.staticMaxDisplayLum = p.peak;
    r.calib.hdrFlag = p.contentType == 4 ? 0 : 1;
    r.calib.lutMode = p.lutMode;
    r.info.staticMetadata.metadataFlag = 1;
    r.info.staticMetadata.masteringFlag = 1;
    r.info.staticMetadata.contentLightFlag = 1;
    r.info.staticMetadata.maxMasteringLum = 1000;
    hdmd::DynMetadata& d = r.info.dynMetadata;
    d.dynValid = 1;
    if (p.payload == Payload::kTwoSets) {
        std::memcpy(d.payload, kTwoSets, sizeof(kTwoSets));
        d.payloadLength = sizeof(kTwoSets);
    } else if (p.payload == Payload::kSdrTable) {
        for (int k = 0; k < 1024; ++k) {
            d.payload[k] = static_cast<uint8_t>(k < 128 ? 2 * k + 1 : 255);
        }
        d.payloadLength = 1024;
    }
}

// Brings an initialised engine to the state the timed frames of the path start from: a lutMode 1
// frame evaluates the curve that an earlier lutMode 0 frame built, so that frame runs first, and
// one frame of the path itself, so that the content type does not change on the timed frames.
inline void Prepare(tavrel::TavrelAlgo& engine, const FramePath& p, FrameCall& r) {
    hdmd::ScreenInfo screen{1};
    engine.Init(screen);
    if (p.lutMode == 1) {
        r.calib.lutMode = 0;
        engine.Process(r.info, r.calib, r.cfg, r.reg);
        r.calib.lutMode = p.lutMode;
    }
    engine.Process(r.info, r.calib, r.cfg, r.reg);
}

// RefreshLut on a 600-nit screen with mastering peak 4000, MaxCLL 1000, MaxFALL 400 and average
// level 512; the table mode picks the parameter set. Its calls are counted like a frame's (it
// also makes one log and one exp2 call, outside the floor).
struct RefreshCase {
    const char* name;
    uint32_t lutMode;
    CallCounts calls;
};

inline constexpr RefreshCase kRefreshCases[] = {
    {"SetA", 1, {4200, 0, 0, 0}},
    {"SetB", 0, {4206, 0, 0, 0}},
};

inline void RunRefresh(tavrel::TavrelAlgo& engine, const RefreshCase& c) {
    hdmd::StaticMetadata md{};
    md.maxMasteringLum = 4000;
    md.maxCll = 1000;
    md.maxFall = 400;
    hdmd::HdrCalibParam calib{};
    calib.lutMode = c.lutMode;
    calib.gtmStrength = 1;
    calib.refreshMode = 1;
    engine.maxDisplayLum = 600;
    engine.RefreshLut(md, 512, 0, calib);
}

}  // namespace bench

#endif  // TAVREL_BENCH_FRAME_PATHS_H
