// Frame benchmarks through the public interface, and the arithmetic floor they are measured
// against: the libm calls (pow, powf, exp, sqrt) that one frame of each path makes, timed as
// independent calls. The report ends with the ratio frame time / floor for every path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame_paths.h"
#include "tavrel/TavrelAlgo.h"
#include "tavrel/TavrelMgr.h"
#include "tavrel/metadata.h"

namespace {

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

using bench::FramePath;
using bench::kPaths;

// Fresh: every table computed afresh (reuse off), the engine driven through the exported class.
// Steady: the same frame again and again through the entry points, reuse on as a driver runs it.
void BM_FrameFresh(benchmark::State& state, const FramePath* path) {
    static bench::FrameCall r;
    static tavrel::TavrelAlgo engine;
    bench::Fill(*path, r);
    engine.tableReuse = false;
    bench::Prepare(engine, *path, r);
    for (auto _ : state) {
        engine.Process(r.info, r.calib, r.cfg, r.reg);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FrameSteady(benchmark::State& state, const FramePath* path) {
    static bench::FrameCall r;
    bench::Fill(*path, r);
    hdmd::ScreenInfo screen{1};
    CreateHdrAlgos();
    InitHdrAlgos(&screen);
    if (path->lutMode == 1) {
        r.calib.lutMode = 0;
        ProcessHdrAlgos(&r.cfg, &r.info, &r.calib, &r.reg);
        r.calib.lutMode = 1;
    }
    ProcessHdrAlgos(&r.cfg, &r.info, &r.calib, &r.reg);
    for (auto _ : state) {
        ProcessHdrAlgos(&r.cfg, &r.info, &r.calib, &r.reg);
        benchmark::ClobberMemory();
    }
    DestroyHdrAlgos();
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Steady CUVA PQ frames whose metadata, and with it the curve, changes on every frame: two
// payloads that differ in one base-curve parameter alternate, so only the work
// that depends on the content type and the screen is reused.
void BM_FrameSteadyNewCurve(benchmark::State& state) {
    static bench::FrameCall a;
    static bench::FrameCall b;
    bench::Fill(kPaths[0], a);
    bench::Fill(kPaths[0], b);
    b.info.dynMetadata.payload[16] ^= 0x01;  // a base-curve parameter of set 0
    hdmd::ScreenInfo screen{1};
    CreateHdrAlgos();
    InitHdrAlgos(&screen);
    ProcessHdrAlgos(&b.cfg, &b.info, &b.calib, &b.reg);
    ProcessHdrAlgos(&a.cfg, &a.info, &a.calib, &a.reg);
    if (std::memcmp(a.reg.lumaLutCoarse, b.reg.lumaLutCoarse, sizeof(a.reg.lumaLutCoarse)) == 0) {
        state.SkipWithError("the two payloads give the same curve");
    }
    bool odd = false;
    for (auto _ : state) {
        bench::FrameCall& r = odd ? b : a;
        ProcessHdrAlgos(&r.cfg, &r.info, &r.calib, &r.reg);
        odd = !odd;
        benchmark::ClobberMemory();
    }
    DestroyHdrAlgos();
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

void BM_Refresh(benchmark::State& state, const bench::RefreshCase* c) {
    static tavrel::TavrelAlgo engine;
    for (auto _ : state) {
        bench::RunRefresh(engine, *c);
        benchmark::ClobberMemory();
    }
}

// Independent calls with realistic arguments: results go to memory, so calls overlap instead of
// forming a dependent chain.
constexpr int kFloorBatch = 1024;

// Times fn(x[i], y[i]) over the whole batch; each result goes to memory.
template <typename T, typename Fn>
void TimeBatch(benchmark::State& state, const std::vector<T>& x, const std::vector<T>& y, Fn fn) {
    std::vector<T> out(kFloorBatch);
    for (auto _ : state) {
        for (int i = 0; i < kFloorBatch; ++i) {
            out[i] = fn(x[i], y[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFloorBatch);
}

void BM_FloorPow(benchmark::State& state) {
    std::vector<double> x(kFloorBatch), y(kFloorBatch);
    const double exps[] = {
        1.8,      0.5555555555555556, 0.012683313515655966, 6.277394636015326, 0.1593017578125,
        78.84375, 0.45454545454545453};
    for (int i = 0; i < kFloorBatch; ++i) {
        x[i] = (i + 0.5) / kFloorBatch;
        y[i] = exps[i % 7];
    }
    TimeBatch(state, x, y, [](double a, double b) { return std::pow(a, b); });
}

void BM_FloorPowf(benchmark::State& state) {
    std::vector<float> x(kFloorBatch), y(kFloorBatch);
    const float exps[] = {1.0f, 2.4f, 3.4f, 0.0f, 1.2f, 0.9f};
    for (int i = 0; i < kFloorBatch; ++i) {
        x[i] = (i + 0.5f) / kFloorBatch;
        y[i] = exps[i % 6];
    }
    TimeBatch(state, x, y, [](float a, float b) { return std::pow(a, b); });
}

void BM_FloorExp(benchmark::State& state) {
    std::vector<double> x(kFloorBatch);
    for (int i = 0; i < kFloorBatch; ++i) {
        x[i] = (0.5 + 0.5 * i / kFloorBatch) * 5.591816309728916 - 3.1309179520062234;
    }
    TimeBatch(state, x, x, [](double a, double) { return std::exp(a); });
}

void BM_FloorSqrt(benchmark::State& state) {
    std::vector<double> x(kFloorBatch);
    for (int i = 0; i < kFloorBatch; ++i) {
        x[i] = (i + 0.5) * 10.0;
    }
    TimeBatch(state, x, x, [](double a, double) { return std::sqrt(a); });
}

// Keeps the real time of every benchmark, in nanoseconds, for the ratio table: the median when
// the run is repeated (--benchmark_repetitions), else the single measurement.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) {
                continue;
            }
            const double ns =
                r.GetAdjustedRealTime() * (1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit));
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                timesNs[r.run_name.str()] = ns;
                medians.insert(r.run_name.str());
            } else if (r.run_type == Run::RT_Iteration && medians.count(r.run_name.str()) == 0) {
                timesNs[r.run_name.str()] = ns;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> timesNs;
    std::set<std::string> medians;
};

void PrintFloorTable(const CollectingReporter& rep) {
    auto perCall = [&](const char* name) {
        auto it = rep.timesNs.find(name);
        return it == rep.timesNs.end() ? 0.0 : it->second / kFloorBatch;
    };
    auto timeNs = [&](const std::string& name) {
        auto it = rep.timesNs.find(name);
        return it == rep.timesNs.end() ? 0.0 : it->second;
    };
    const double tPow = perCall("BM_FloorPow"), tPowf = perCall("BM_FloorPowf");
    const double tExp = perCall("BM_FloorExp"), tSqrt = perCall("BM_FloorSqrt");
    std::printf("\nPer call: pow %.2f ns, powf %.2f ns, exp %.2f ns, sqrt %.2f ns\n", tPow, tPowf,
                tExp, tSqrt);
    std::printf("%-18s %11s %11s %8s %11s %8s %10s\n", "path", "floor (us)", "fresh (us)", "ratio",
                "steady (us)", "ratio", "steady fps");
    auto row = [&](const char* name, const bench::CallCounts& c, double fresh, double steady) {
        const double floorNs = c.pow * tPow + c.powf * tPowf + c.exp * tExp + c.sqrt * tSqrt;
        auto ratio = [&](double t) { return floorNs > 0 && t > 0 ? t / floorNs : 0.0; };
        std::printf("%-18s %11.2f %11.2f %8.2f %11.2f %8.3f %10.0f\n", name, floorNs / 1e3,
                    fresh / 1e3, ratio(fresh), steady / 1e3, ratio(steady),
                    steady > 0 ? 1e9 / steady : 0.0);
    };
    for (const FramePath& p : kPaths) {
        row(p.name, p.calls, timeNs(std::string("BM_FrameFresh/") + p.name),
            timeNs(std::string("BM_FrameSteady/") + p.name));
    }
    row("CuvaPq_newCurve", kPaths[0].calls, 0.0, timeNs("BM_FrameSteadyNewCurve"));
    for (const bench::RefreshCase& c : bench::kRefreshCases) {
        row((std::string("Refresh") + c.name).c_str(), c.calls,
            timeNs(std::string("BM_Refresh/") + c.name), 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const FramePath& p : kPaths) {
        benchmark::RegisterBenchmark((std::string("BM_FrameFresh/") + p.name).c_str(),
                                     BM_FrameFresh, &p)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const FramePath& p : kPaths) {
        benchmark::RegisterBenchmark((std::string("BM_FrameSteady/") + p.name).c_str(),
                                     BM_FrameSteady, &p)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_FrameSteadyNewCurve", BM_FrameSteadyNewCurve)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_DecodeLongest", BM_DecodeLongest)
        ->Unit(benchmark::kNanosecond);
    for (const bench::RefreshCase& c : bench::kRefreshCases) {
        benchmark::RegisterBenchmark((std::string("BM_Refresh/") + c.name).c_str(), BM_Refresh, &c)
            ->Unit(benchmark::kMicrosecond);
    }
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
