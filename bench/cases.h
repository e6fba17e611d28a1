// The cases the benchmark times and the call counter counts: each a sequence of frames (or
// refreshes, or decodes) run the way a driver runs them, the same records for both programs, so
// that the counted calls are the calls of the timed frames.
#ifndef TAVREL_BENCH_CASES_H
#define TAVREL_BENCH_CASES_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tavrel/TavrelAlgo.h"
#include "tavrel/TavrelMgr.h"
#include "tavrel/metadata.h"
#include "testing/FrameRecords.h"
#include "testing/SeedStreams.h"

namespace bench {

// Calls of pow, powf, exp, sqrt, log and exp2 per frame.
struct CallCounts {
    double pow, powf, exp, sqrt, log, exp2;
};

// Calls one frame of a path makes when every table is computed afresh by the straightforward
// algorithm (one entry after the other, every transfer function and knee fit evaluated where the
// algorithm names it), counted on that implementation. Where they come from (257-entry EOTF, OETF
// and degamma tables, 64 + 256 luma entries, 16 + 256 saturation entries):
//   EOTF: PQ 2 pow + the 1/1.8 pow per entry; HLG the 1/1.8 pow, and exp above code 511.
//   OETF: x^1.8 and the PQ inverse, 3 pow per entry. Degamma: 1 pow per entry.
//   CUVA luma entry: x^1.8, PQ inverse, the curve (2 or 4 powf), PQ forward, the gain: 6 pow
//   (7 for HLG); saturation entry: the curve and the gain powf. lutMode 0 adds the curve build.
//   Static-metadata luma entry: the knee curve at the entry and at both ends of its 1/32 step,
//   each a PQ forward and inverse pair (or one PQ inverse above 24/32).
inline constexpr CallCounts kPlainCuvaPq0 = {3729, 2660, 0, 1, 0, 0};
inline constexpr CallCounts kPlainCuvaPq1 = {3721, 2640, 0, 0, 0, 0};
inline constexpr CallCounts kPlainCuvaHlg = {3535, 2660, 220, 1, 0, 0};
inline constexpr CallCounts kPlainHdr10 = {6427, 8, 0, 0, 0, 0};
inline constexpr CallCounts kPlainHlg = {7353, 8, 220, 0, 0, 0};
inline constexpr CallCounts kPlainSdr = {4, 0, 0, 0, 0, 0};
inline constexpr CallCounts kPlainType7 = {257, 0, 0, 0, 0, 0};
inline constexpr CallCounts kPlainRefresh = {4200, 0, 0, 0, 0, 0};
inline constexpr CallCounts kNoCalls = {0, 0, 0, 0, 0, 0};

// One frame as a driver fills its records: what varies between frames.
struct FrameInput {
    uint32_t contentType;
    double peak;
    uint32_t lutMode;
    uint32_t masteringPeak;
    std::vector<uint8_t> payload;  // CUVA bitstream, or the 1024-byte SDR content table
};

enum class Kind { kFrames, kRefresh, kDecode, kCreate };

struct Case {
    std::string name;
    Kind kind;
    // Every table that depends on the frame's records or the screen computed afresh
    // (TavrelAlgo::tableReuse off, through the class); the tables that depend on nothing come
    // from the engine, which builds them when it is created.
    bool fresh;
    std::vector<FrameInput> warmup;  // run before any timed frame
    std::vector<FrameInput> frames;  // one repetition, in order
    CallCounts plain;                // the plain algorithm's calls per frame
    uint32_t refreshMode;            // kRefresh: the table mode that picks the parameter set
};

// Two parameter sets with base parameters (targets 3079 and 2080), set 0 with spline segments of
// modes 0 and 2, set 1 with one of mode 2; saturation gains 128, `gain1`, 200 (a second gain of 4
// or more switches the saturation mapping off).
inline tavrel_seed::Stream TwoSets(uint32_t gain1) {
    tavrel_seed::Stream s;
    s.name = "two-sets";
    s.startCode = 1;
    s.minRgb = 291, s.avgRgb = 1110, s.varRgb = 1929, s.maxRgb = 2748;
    s.sets = {
        {3079,
         true,
         9000,
         24,
         700,
         50,
         10,
         1,
         1,
         1,
         2,
         33,
         {{0, 167, 300, 200, 150, 140}, {2, 85, 2500, 300, 400, 100}}},
        {2080, true, 12000, 30, 800, 1023, 12, 0, 1, 2, 7, 127, {{2, 17, 3000, 1000, 1023, 255}}}};
    s.saturation = true;
    s.gains = {128, gain1, 200};
    return s;
}

inline std::vector<uint8_t> SdrTable() {
    std::vector<uint8_t> t(1024);
    for (int k = 0; k < 1024; ++k) {
        t[k] = static_cast<uint8_t>(k < 128 ? 2 * k + 1 : 255);
    }
    return t;
}

inline FrameInput Input(uint32_t type, double peak, uint32_t lutMode, std::vector<uint8_t> p) {
    return {type, peak, lutMode, 1000, std::move(p)};
}

inline void Fill(const FrameInput& in, tavrel_test::FrameRecords& r) {
    r.cfg.contentType = in.contentType;
    r.cfg.cuvaMaxDisplayLum = in.peak;
    r.cfg.staticMaxDisplayLum = in.peak;
    r.calib.hdrFlag = in.contentType == 4 ? 0 : 1;
    r.calib.lutMode = in.lutMode;
    r.info.staticMetadata.metadataFlag = 1;
    r.info.staticMetadata.masteringFlag = 1;
    r.info.staticMetadata.contentLightFlag = 1;
    r.info.staticMetadata.maxMasteringLum = in.masteringPeak;
    hdmd::DynMetadata& d = r.info.dynMetadata;
    d.dynValid = 1;
    std::memcpy(d.payload, in.payload.data(), in.payload.size());
    d.payloadLength = static_cast<int32_t>(in.payload.size());
}

// A clip as real content varies: the average and maximum maxrgb drift a little every frame, the
// chosen parameter set's values drift, a scene cut every few hundred frames jumps to new levels,
// and one frame in twenty repeats the one before.
inline std::vector<FrameInput> DriftingClip(uint32_t contentType, int count) {
    std::mt19937 rng(17);
    auto step = [&rng](int spread) { return static_cast<int>(rng() % (2 * spread + 1)) - spread; };
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
    tavrel_seed::Stream s = TwoSets(3);
    std::vector<FrameInput> frames;
    int nextCut = 200 + static_cast<int>(rng() % 200);
    for (int n = 0; n < count; ++n) {
        if (n > 0 && rng() % 20 == 0) {
            frames.push_back(frames.back());
            continue;
        }
        if (n == nextCut) {
            s.avgRgb = 400 + rng() % 1600;
            s.maxRgb = s.avgRgb + 600 + rng() % 1400;
            s.sets[0].target = 2600 + rng() % 800;
            nextCut += 200 + static_cast<int>(rng() % 200);
        }
        s.avgRgb = static_cast<uint32_t>(clamp(static_cast<int>(s.avgRgb) + step(6), 1, 4095));
        s.maxRgb = static_cast<uint32_t>(
            clamp(static_cast<int>(s.maxRgb) + step(10), static_cast<int>(s.avgRgb), 4095));
        tavrel_seed::ParamSet& p = s.sets[0];
        p.mp = static_cast<uint32_t>(clamp(static_cast<int>(p.mp) + step(20), 0, 16383));
        p.ma = static_cast<uint32_t>(clamp(static_cast<int>(p.ma) + step(2), 0, 1023));
        p.segments[0].th1 =
            static_cast<uint32_t>(clamp(static_cast<int>(p.segments[0].th1) + step(3), 0, 4095));
        frames.push_back(Input(contentType, 1000, 0, tavrel_seed::Encode(s)));
    }
    return frames;
}

// Content type and screen change on every frame, so that nothing can be reused.
inline std::vector<FrameInput> WorstCase(int count) {
    const uint32_t types[] = {0, 2, 1, 3};
    std::vector<FrameInput> frames;
    for (int n = 0; n < count; ++n) {
        const double peak = 400.0 + (n * 37) % 800;
        frames.push_back(Input(types[n % 4], peak, 0, tavrel_seed::Encode(TwoSets(3))));
    }
    return frames;
}

// The plain algorithm's calls for one frame of content type `type` (table mode 0, or 3 for SDR).
inline CallCounts PlainOf(uint32_t type) {
    switch (type) {
        case 0:
            return kPlainCuvaPq0;
        case 1:
            return kPlainCuvaHlg;
        case 2:
            return kPlainHdr10;
        case 3:
            return kPlainHlg;
        case 4:
            return kPlainSdr;
        default:
            return kPlainType7;
    }
}

// Frames as a driver could send them, from a fixed seed: stretches of 1 to 48 frames of one
// content type drawn from CUVA PQ, CUVA HLG, HDR10, HLG and SDR; a CUVA stretch starts a scene
// of its own (levels, target and saturation gains drawn) whose metadata then drifts from frame
// to frame as in the drifting clip; a static-metadata stretch has its own mastering peak; one
// frame in four repeats the records of the one before, and the screen peak changes once in about
// fifty frames.
inline std::vector<FrameInput> RandomMix(int count) {
    std::mt19937 rng(29);
    auto step = [&rng](int spread) { return static_cast<int>(rng() % (2 * spread + 1)) - spread; };
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
    const uint32_t masters[] = {1000, 2000, 4000, 10000};
    std::vector<FrameInput> frames;
    double peak = 1000.0;
    while (static_cast<int>(frames.size()) < count) {
        const uint32_t type = rng() % 5;
        const int length = 1 + static_cast<int>(rng() % 48);
        tavrel_seed::Stream s = TwoSets(rng() % 2 == 0 ? 3 : 4);
        s.avgRgb = 400 + rng() % 1600;
        s.maxRgb = s.avgRgb + 600 + rng() % 1400;
        s.sets[0].target = 2600 + rng() % 800;
        const uint32_t master = masters[rng() % 4];
        for (int n = 0; n < length && static_cast<int>(frames.size()) < count; ++n) {
            if (n > 0 && rng() % 4 == 0) {
                frames.push_back(frames.back());
                continue;
            }
            if (rng() % 50 == 0) {
                peak = 400.0 + rng() % 1100;
            }
            if (type == 0 || type == 1) {
                s.avgRgb =
                    static_cast<uint32_t>(clamp(static_cast<int>(s.avgRgb) + step(6), 1, 4095));
                s.maxRgb = static_cast<uint32_t>(
                    clamp(static_cast<int>(s.maxRgb) + step(10), static_cast<int>(s.avgRgb), 4095));
                tavrel_seed::ParamSet& p = s.sets[0];
                p.mp = static_cast<uint32_t>(clamp(static_cast<int>(p.mp) + step(20), 0, 16383));
                p.ma = static_cast<uint32_t>(clamp(static_cast<int>(p.ma) + step(2), 0, 1023));
                frames.push_back(Input(type, peak, 0, tavrel_seed::Encode(s)));
            } else if (type == 4) {
                frames.push_back(Input(type, peak, 3, SdrTable()));
            } else {
                FrameInput in = Input(type, peak, 0, {});
                in.masteringPeak = master;
                frames.push_back(in);
            }
        }
    }
    return frames;
}

// The mean of the plain algorithm's calls over the frames of a sequence.
inline CallCounts PlainMean(const std::vector<FrameInput>& frames) {
    CallCounts m{};
    const double n = static_cast<double>(frames.size());
    for (const FrameInput& in : frames) {
        const CallCounts k = PlainOf(in.contentType);
        m.pow += k.pow / n, m.powf += k.powf / n, m.exp += k.exp / n, m.sqrt += k.sqrt / n;
        m.log += k.log / n, m.exp2 += k.exp2 / n;
    }
    return m;
}

inline std::vector<Case> Cases() {
    const std::vector<uint8_t> off = tavrel_seed::Encode(TwoSets(4));
    const std::vector<uint8_t> on = tavrel_seed::Encode(TwoSets(3));
    struct Path {
        const char* name;
        FrameInput in;
        CallCounts plain;
    };
    const Path paths[] = {
        {"cuva-pq lutMode 0", Input(0, 1000, 0, off), kPlainCuvaPq0},
        {"cuva-pq lutMode 1", Input(0, 1000, 1, off), kPlainCuvaPq1},
        {"cuva-pq saturation on", Input(0, 1000, 0, on), kPlainCuvaPq0},
        {"cuva-hlg", Input(1, 1000, 0, off), kPlainCuvaHlg},
        {"cuva-hlg saturation on", Input(1, 1000, 0, on), kPlainCuvaHlg},
        {"hdr10 600 nits", Input(2, 600, 0, {}), kPlainHdr10},
        {"hlg", Input(3, 1000, 0, {}), kPlainHlg},
        {"sdr lutMode 3", Input(4, 100, 3, SdrTable()), kPlainSdr},
        {"content type 7", Input(7, 1000, 0, {}), kPlainType7},
    };
    std::vector<Case> cases;
    for (bool fresh : {true, false}) {
        for (const Path& p : paths) {
            Case c{std::string(fresh ? "frame tables afresh, " : "repeated frame, ") + p.name,
                   Kind::kFrames,
                   fresh,
                   {},
                   {p.in},
                   p.plain,
                   0};
            // A lutMode 1 frame evaluates the curve an earlier lutMode 0 frame built.
            if (p.in.lutMode == 1) {
                FrameInput first = p.in;
                first.lutMode = 0;
                c.warmup.push_back(first);
            }
            // Twice: the first frame after a change of content type starts from other state.
            c.warmup.push_back(p.in);
            c.warmup.push_back(p.in);
            cases.push_back(std::move(c));
        }
    }
    Case clip{"drifting clip, cuva-pq", Kind::kFrames, false, {},
              DriftingClip(0, 3000),    kPlainCuvaPq0, 0};
    clip.warmup.push_back(clip.frames.back());
    cases.push_back(std::move(clip));
    Case hlgClip{"drifting clip, cuva-hlg", Kind::kFrames, false, {},
                 DriftingClip(1, 3000),     kPlainCuvaHlg, 0};
    hlgClip.warmup.push_back(hlgClip.frames.back());
    cases.push_back(std::move(hlgClip));
    // The plain algorithm's calls: the mean over the four paths the case cycles through.
    const std::vector<FrameInput> worstFrames = WorstCase(400);
    Case worst{"worst case: type and screen every frame",
               Kind::kFrames,
               false,
               {},
               worstFrames,
               PlainMean(worstFrames),
               0};
    worst.warmup = worst.frames;
    cases.push_back(std::move(worst));
    // The same random sequence with the kept work and with every frame table computed afresh.
    const std::vector<FrameInput> mix = RandomMix(3000);
    for (bool fresh : {false, true}) {
        Case c{fresh ? "random mix, frame tables afresh" : "random mix",
               Kind::kFrames,
               fresh,
               {},
               mix,
               PlainMean(mix),
               0};
        c.warmup = c.frames;
        cases.push_back(std::move(c));
    }
    cases.push_back(
        {"refresh, set A", Kind::kRefresh, false, {}, {FrameInput{}}, kPlainRefresh, 1});
    cases.push_back(
        {"refresh, set B", Kind::kRefresh, false, {}, {FrameInput{}}, kPlainRefresh, 0});
    cases.push_back(
        {"decode, longest payload", Kind::kDecode, false, {}, {FrameInput{}}, kNoCalls, 0});
    // A driver's CreateHdrAlgos, which replaces the engine made by the one before.
    cases.push_back({"engine creation (CreateHdrAlgos)",
                     Kind::kCreate,
                     false,
                     {},
                     {FrameInput{}},
                     kNoCalls,
                     0});
    return cases;
}

// Two sets, each with base parameters and two segments of modes 0 and 2, and seven gains: the
// longest bitstream of the syntax (476 bits).
inline std::vector<uint8_t> LongestBitstream() {
    tavrel_seed::Stream s = TwoSets(3);
    for (tavrel_seed::ParamSet& p : s.sets) {
        p.segments = {{0, 240, 600, 300, 400, 122}, {2, 85, 2500, 300, 400, 100}};
    }
    s.gains = {100, 101, 102, 103, 104, 105, 106};
    return tavrel_seed::Encode(s);
}

// Runs a case's steps: frames through the entry points (or the class, with reuse off), refreshes
// and decodes through the class and the decoder, creations through the entry point. The same object
// serves the timer and the call counter.
class Runner {
  public:
    explicit Runner(const Case& c) : case_(c) {
        if (c.kind == Kind::kCreate || (c.kind == Kind::kFrames && !c.fresh)) {
            CreateHdrAlgos();
            hdmd::ScreenInfo screen{1};
            InitHdrAlgos(&screen);
        } else {
            engine_.reset(new tavrel::TavrelAlgo());
            engine_->tableReuse = !c.fresh;
            hdmd::ScreenInfo screen{1};
            engine_->Init(screen);
        }
        if (c.kind == Kind::kDecode) {
            const std::vector<uint8_t> bits = LongestBitstream();
            std::memcpy(records_.info.dynMetadata.payload, bits.data(), bits.size());
            records_.info.dynMetadata.payloadLength = static_cast<int32_t>(bits.size());
        }
        for (const FrameInput& in : c.warmup) {
            Fill(in, records_);
            Call();
        }
        if (c.kind == Kind::kRefresh) {
            Call();  // the first refresh may take another branch
        }
    }
    ~Runner() {
        if (engine_ == nullptr) {
            DestroyHdrAlgos();
        }
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    size_t size() const { return case_.frames.size(); }
    // Fills the records of step k (a driver writes its records before every call).
    void Prepare(size_t k) {
        if (case_.kind == Kind::kFrames) {
            Fill(case_.frames[k], records_);
        }
    }
    void Call() {
        switch (case_.kind) {
            case Kind::kFrames:
                if (engine_ != nullptr) {
                    engine_->Process(records_.info, records_.calib, records_.cfg, reg_);
                } else {
                    ProcessHdrAlgos(&records_.cfg, &records_.info, &records_.calib, &reg_);
                }
                break;
            case Kind::kRefresh: {
                hdmd::StaticMetadata md{};
                md.maxMasteringLum = 4000;
                md.maxCll = 1000;
                md.maxFall = 400;
                hdmd::HdrCalibParam calib{};
                calib.lutMode = case_.refreshMode;
                calib.gtmStrength = 1;
                calib.refreshMode = 1;
                engine_->maxDisplayLum = 600;
                engine_->RefreshLut(md, 512, 0, calib);
                break;
            }
            case Kind::kDecode:
                std::memset(&meta_, 0, sizeof(meta_));
                DecodeDynMetadata(&records_.info.dynMetadata,
                                  records_.info.dynMetadata.payloadLength, meta_);
                break;
            case Kind::kCreate:
                CreateHdrAlgos();
                break;
        }
    }
    const hdmd::HdrRegister& reg() const { return reg_; }

  private:
    const Case& case_;
    std::unique_ptr<tavrel::TavrelAlgo> engine_;
    tavrel_test::FrameRecords records_{};
    hdmd::HdrRegister reg_{};
    tavrel::CuvaMetadata meta_{};
};

}  // namespace bench

#endif  // TAVREL_BENCH_CASES_H
