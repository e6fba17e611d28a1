// Frame benchmarks through the public interface, and the arithmetic floor they are measured
// against: the libm calls (pow, powf, exp, sqrt) that one frame of each path makes, timed as
// independent calls. The report ends with the ratio frame time / floor for every path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tavrel/TavrelAlgo.h"
#include "tavrel/TavrelMgr.h"
#include "tavrel/metadata.h"

namespace {

// Two parameter sets with base parameters (targets 1000 nits and 100 nits), set 0 with spline
// segments of modes 0 and 2, set 1 with one of mode 2, three saturation gains.
const uint8_t kTwoSets[] = {0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xF0, 0x1F, 0x19,
                            0x43, 0x15, 0xE0, 0x64, 0x52, 0x8A, 0x43, 0x94, 0xE2, 0x58,
                            0x64, 0x12, 0xD1, 0x92, 0xAC, 0xE2, 0x25, 0x8C, 0x83, 0x24,
                            0x10, 0x6E, 0xE0, 0x7B, 0x20, 0xFF, 0xCC, 0x12, 0xFF, 0xE8,
                            0x46, 0xEE, 0x3E, 0x8F, 0xFF, 0xFE, 0xE0, 0x01, 0x32, 0x00};

// Big-endian bit writer for the longest bitstream.
struct Bits {
    std::vector<uint8_t> bytes;
    int used = 0;
    void Put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used % 8 == 0) {
                bytes.push_back(0);
            }
            bytes.back() |= static_cast<uint8_t>(((v >> i) & 1u) << (7 - used % 8));
            ++used;
        }
    }
};

// Two sets, each with base parameters and two segments of modes 0 and 2, and seven gains: the
// longest bitstream of the syntax (476 bits).
std::vector<uint8_t> LongestBitstream() {
    Bits b;
    b.Put(1, 8);
    b.Put(100, 12), b.Put(2000, 12), b.Put(1500, 12), b.Put(3500, 12);
    b.Put(1, 1), b.Put(1, 1);
    for (int set = 0; set < 2; ++set) {
        b.Put(set == 0 ? 3079 : 2080, 12);
        b.Put(1, 1);
        b.Put(9000, 14), b.Put(24, 6), b.Put(700, 10), b.Put(50, 10), b.Put(10, 6);
        b.Put(1, 2), b.Put(1, 2), b.Put(1, 4), b.Put(2, 3), b.Put(33, 7);
        b.Put(1, 1), b.Put(1, 1);
        for (int seg = 0; seg < 2; ++seg) {
            b.Put(seg == 0 ? 0 : 2, 2);
            b.Put(seg == 0 ? 240 : 85, 8);
            b.Put(seg == 0 ? 600 : 2500, 12), b.Put(300, 10), b.Put(400, 10);
            b.Put(seg == 0 ? 122 : 100, 8);
        }
    }
    b.Put(1, 1), b.Put(7, 3);
    for (int k = 0; k < 7; ++k) {
        b.Put(100 + k, 8);
    }
    return b.bytes;
}

enum class Payload { kNone, kTwoSets, kSdrTable };

struct FramePath {
    const char* name;
    uint32_t contentType;
    double peak;
    uint32_t lutMode;
    Payload payload;
    // libm calls of one frame of this path (counted on the code paths; see the floor below).
    int pow, powf, exp, sqrt;
};

// Per-frame libm calls, counted on the code paths of one frame:
//   EOTF 257 entries: PQ (2 pow) or HLG (exp on 2/3 of the entries) plus the 1/1.8 pow;
//   OETF 257 entries: x^1.8 and TfPqInverse (3 pow); degamma 257 pow;
//   luma tables 320 entries: x^1.8, TfPqInverse (2), the curve, TfPqForward (2), the gain (1);
//   saturation 272 entries: the curve plus one powf when the mapping is on.
const FramePath kPaths[] = {
    {"CuvaPq_lutMode0", 0, 1000, 0, Payload::kTwoSets, 3713, 2516, 0, 0},
    {"CuvaPq_lutMode1", 0, 1000, 1, Payload::kTwoSets, 3705, 2516, 0, 0},
    {"CuvaHlg", 1, 1000, 0, Payload::kTwoSets, 3225, 2516, 194, 0},
    {"Hdr10_600nit", 2, 600, 0, Payload::kNone, 6400, 0, 0, 0},
    {"Hlg", 3, 1000, 0, Payload::kNone, 6000, 0, 194, 0},
    {"Sdr_lutMode3", 4, 100, 3, Payload::kSdrTable, 1, 0, 0, 0},
    {"ContentType7", 7, 1000, 0, Payload::kNone, 257, 0, 0, 0},
};

struct FrameRecords {
    hdmd::HdrConfigInfo cfg{};
    hdmd::TavrelAlgoInfo info{};
    hdmd::HdrCalibParam calib{};
    hdmd::HdrRegister reg{};
};

void Fill(const FramePath& p, FrameRecords& r) {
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

void BM_Frame(benchmark::State& state, const FramePath* path) {
    static FrameRecords r;
    r = FrameRecords{};
    Fill(*path, r);
    hdmd::ScreenInfo screen{1};
    CreateHdrAlgos();
    InitHdrAlgos(&screen);
    // lutMode 1 evaluates the curve that an earlier lutMode 0 frame built: build it once first.
    if (path->lutMode == 1) {
        r.calib.lutMode = 0;
        ProcessHdrAlgos(&r.cfg, &r.info, &r.calib, &r.reg);
        r.calib.lutMode = 1;
    }
    for (auto _ : state) {
        ProcessHdrAlgos(&r.cfg, &r.info, &r.calib, &r.reg);
        benchmark::ClobberMemory();
    }
    DestroyHdrAlgos();
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeLongest(benchmark::State& state) {
    static hdmd::DynMetadata md{};
    const std::vector<uint8_t> bits = LongestBitstream();
    std::memcpy(md.payload, bits.data(), bits.size());
    md.payloadLength = static_cast<int32_t>(bits.size());
    tavrel::CuvaMetadata meta{};
    for (auto _ : state) {
        std::memset(&meta, 0, sizeof(meta));
        DecodeDynMetadata(&md, md.payloadLength, meta);
        benchmark::DoNotOptimize(&meta);
        benchmark::ClobberMemory();
    }
}

void BM_Refresh(benchmark::State& state, uint32_t lutMode) {
    static tavrel::TavrelAlgo engine;
    hdmd::StaticMetadata md{};
    md.maxMasteringLum = 4000;
    md.maxCll = 1000;
    md.maxFall = 400;
    hdmd::HdrCalibParam calib{};
    calib.lutMode = lutMode;
    calib.gtmStrength = 1;
    calib.refreshMode = 1;
    engine.maxDisplayLum = 600;
    for (auto _ : state) {
        engine.RefreshLut(md, 512, 0, calib);
        benchmark::ClobberMemory();
    }
}

// Independent calls with realistic arguments: results go to memory, so calls overlap instead of
// forming a dependent chain.
constexpr int kFloorBatch = 1024;

void BM_FloorPow(benchmark::State& state) {
    std::vector<double> x(kFloorBatch), y(kFloorBatch), out(kFloorBatch);
    const double exps[] = {
        1.8,      0.5555555555555556, 0.012683313515655966, 6.277394636015326, 0.1593017578125,
        78.84375, 0.45454545454545453};
    for (int i = 0; i < kFloorBatch; ++i) {
        x[i] = (i + 0.5) / kFloorBatch;
        y[i] = exps[i % 7];
    }
    for (auto _ : state) {
        for (int i = 0; i < kFloorBatch; ++i) {
            out[i] = std::pow(x[i], y[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFloorBatch);
}

void BM_FloorPowf(benchmark::State& state) {
    std::vector<float> x(kFloorBatch), y(kFloorBatch), out(kFloorBatch);
    const float exps[] = {1.0f, 2.4f, 3.4f, 0.0f, 1.2f, 0.9f};
    for (int i = 0; i < kFloorBatch; ++i) {
        x[i] = (i + 0.5f) / kFloorBatch;
        y[i] = exps[i % 6];
    }
    for (auto _ : state) {
        for (int i = 0; i < kFloorBatch; ++i) {
            out[i] = std::pow(x[i], y[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFloorBatch);
}

void BM_FloorExp(benchmark::State& state) {
    std::vector<double> x(kFloorBatch), out(kFloorBatch);
    for (int i = 0; i < kFloorBatch; ++i) {
        x[i] = (0.5 + 0.5 * i / kFloorBatch) * 5.591816309728916 - 3.1309179520062234;
    }
    for (auto _ : state) {
        for (int i = 0; i < kFloorBatch; ++i) {
            out[i] = std::exp(x[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFloorBatch);
}

void BM_FloorSqrt(benchmark::State& state) {
    std::vector<double> x(kFloorBatch), out(kFloorBatch);
    for (int i = 0; i < kFloorBatch; ++i) {
        x[i] = (i + 0.5) * 10.0;
    }
    for (auto _ : state) {
        for (int i = 0; i < kFloorBatch; ++i) {
            out[i] = std::sqrt(x[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFloorBatch);
}

// Keeps the mean real time of every run, in nanoseconds, for the ratio table.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                const double ns =
                    r.GetAdjustedRealTime() * (1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit));
                timesNs[r.benchmark_name()] = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> timesNs;
};

void PrintFloorTable(const CollectingReporter& rep) {
    auto perCall = [&](const char* name) {
        auto it = rep.timesNs.find(name);
        return it == rep.timesNs.end() ? 0.0 : it->second / kFloorBatch;
    };
    const double tPow = perCall("BM_FloorPow"), tPowf = perCall("BM_FloorPowf");
    const double tExp = perCall("BM_FloorExp"), tSqrt = perCall("BM_FloorSqrt");
    std::printf("\nPer call: pow %.2f ns, powf %.2f ns, exp %.2f ns, sqrt %.2f ns\n", tPow, tPowf,
                tExp, tSqrt);
    std::printf("%-18s %12s %10s %12s %8s\n", "path", "frame (us)", "fps", "floor (us)", "ratio");
    for (const FramePath& p : kPaths) {
        auto it = rep.timesNs.find(std::string("BM_Frame/") + p.name);
        if (it == rep.timesNs.end()) {
            continue;
        }
        const double floorNs = p.pow * tPow + p.powf * tPowf + p.exp * tExp + p.sqrt * tSqrt;
        std::printf("%-18s %12.2f %10.0f %12.2f %8.2f\n", p.name, it->second / 1e3,
                    1e9 / it->second, floorNs / 1e3, floorNs > 0 ? it->second / floorNs : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const FramePath& p : kPaths) {
        benchmark::RegisterBenchmark((std::string("BM_Frame/") + p.name).c_str(), BM_Frame, &p)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_DecodeLongest", BM_DecodeLongest)
        ->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("BM_Refresh/SetA", BM_Refresh, 1u)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Refresh/SetB", BM_Refresh, 0u)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_FloorPow", BM_FloorPow);
    benchmark::RegisterBenchmark("BM_FloorPowf", BM_FloorPowf);
    benchmark::RegisterBenchmark("BM_FloorExp", BM_FloorExp);
    benchmark::RegisterBenchmark("BM_FloorSqrt", BM_FloorSqrt);
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintFloorTable(reporter);
    benchmark::Shutdown();
    return 0;
}
