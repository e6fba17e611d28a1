// Frame times of every case against its arithmetic floor, measured side by side.
//
//   tavrel_bench --counts FILE [--reps N] [--min-ms MS] [--case TEXT]
//
// The floor of a case is the time of the libm calls (pow, powf, exp, sqrt, log, exp2) its frames
// make, timed as independent calls: once with the calls this build makes (FILE, written by
// tavrel_call_count) and once with the calls of the plain algorithm (cases.h). Each repetition
// times the case's frames and the floor's calls one after the other, in alternating order, and
// divides the two; the table gives the median ratio over the repetitions and its spread (lowest
// and highest), the frame time as the median over repetitions of the mean frame, and the 50th
// and 99th percentile and maximum of the single frames of all repetitions. The machine's own
// spread is measured beside every case: each timed step is followed by a probe, a fixed run of
// independent pow calls as long as the case's mean step, timed the same way; the probe's p99 over
// its p50 is what interruptions and the machine's other work alone do to work of that length, to
// be read against the frames' p99 over p50. Memory: the engine's size, the stack one step of each
// case reaches (painted and scanned) and the heap allocations made by its timed steps. --case
// runs only the cases whose names contain TEXT.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cases.h"
#include "engine/ReuseCaches.h"

// Heap calls of the whole program are counted, so that those of the timed steps can be told.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
long gHeapCalls = 0;
}  // namespace

extern "C" {
void* malloc(size_t n) {
    ++gHeapCalls;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    ++gHeapCalls;
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    ++gHeapCalls;
    return __libc_realloc(p, n);
}
void free(void* p) {
    __libc_free(p);
}
}

namespace {

using Clock = std::chrono::steady_clock;

double Ns(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double Quantile(std::vector<double>& sorted, double q) {
    if (sorted.empty()) {
        return 0.0;
    }
    const size_t i = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

// The time of one clock read pair, subtracted from every single-frame time.
double ClockOverheadNs() {
    std::vector<double> d;
    for (int i = 0; i < 2001; ++i) {
        const Clock::time_point a = Clock::now();
        const Clock::time_point b = Clock::now();
        d.push_back(Ns(a, b));
    }
    return Median(d);
}

// Per-call times of the six functions, over batches of independent calls with the arguments the
// tables pass them; results go to memory, so that calls overlap instead of forming a chain.
constexpr int kBatch = 1024;

struct CallTimes {
    double pow, powf, exp, sqrt, log, exp2;
};

template <typename T, typename Fn>
double TimeCalls(const std::vector<T>& x, const std::vector<T>& y, Fn fn) {
    static T out[kBatch];
    double t[5];
    for (double& v : t) {
        const Clock::time_point a = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            out[i] = fn(x[i], y[i]);
        }
        asm volatile("" : : "r"(out) : "memory");
        v = Ns(a, Clock::now()) / kBatch;
    }
    std::sort(t, t + 5);
    return t[2];
}

class Floor {
  public:
    Floor() : dx(kBatch), dy(kBatch), fx(kBatch), fy(kBatch), ex(kBatch), sx(kBatch), lx(kBatch) {
        const double exps[] = {
            1.8,      0.5555555555555556, 0.012683313515655966, 6.277394636015326, 0.1593017578125,
            78.84375, 0.45454545454545453};
        const float fexps[] = {1.0f, 2.4f, 3.4f, 0.0f, 1.2f, 0.9f};
        for (int i = 0; i < kBatch; ++i) {
            dx[i] = (i + 0.5) / kBatch;
            dy[i] = exps[i % 7];
            fx[i] = (i + 0.5f) / kBatch;
            fy[i] = fexps[i % 6];
            ex[i] = (0.5 + 0.5 * i / kBatch) * 5.591816309728916 - 3.1309179520062234;
            sx[i] = (i + 0.5) * 10.0;
            lx[i] = 1.0 + 11.0 * i / kBatch;
        }
    }
    CallTimes Measure() const {
        CallTimes t;
        t.pow = TimeCalls(dx, dy, [](double a, double b) { return std::pow(a, b); });
        t.powf = TimeCalls(fx, fy, [](float a, float b) { return std::pow(a, b); });
        t.exp = TimeCalls(ex, ex, [](double a, double) { return std::exp(a); });
        t.sqrt = TimeCalls(sx, sx, [](double a, double) { return std::sqrt(a); });
        t.log = TimeCalls(lx, lx, [](double a, double) { return std::log(a); });
        t.exp2 = TimeCalls(ex, ex, [](double a, double) { return std::exp2(a); });
        return t;
    }

  private:
    std::vector<double> dx, dy;
    std::vector<float> fx, fy;
    std::vector<double> ex, sx, lx;
};

// The probe: `calls` independent pow calls on fixed arguments, results to memory.
class Probe {
  public:
    Probe() : x_(kBatch), y_(kBatch), out_(kBatch) {
        for (int i = 0; i < kBatch; ++i) {
            x_[i] = (i + 0.5) / kBatch;
            y_[i] = i % 2 != 0 ? 0.5555555555555556 : 6.277394636015326;
        }
    }
    void Run(int calls) {
        for (int done = 0; done < calls; done += kBatch) {
            const int n = std::min(kBatch, calls - done);
            for (int i = 0; i < n; ++i) {
                out_[i] = std::pow(x_[i], y_[i]);
            }
            asm volatile("" : : "r"(out_.data()) : "memory");
        }
    }

  private:
    std::vector<double> x_, y_, out_;
};

double FloorNs(const bench::CallCounts& c, const CallTimes& t) {
    return c.pow * t.pow + c.powf * t.powf + c.exp * t.exp + c.sqrt * t.sqrt + c.log * t.log +
           c.exp2 * t.exp2;
}

std::map<std::string, bench::CallCounts> ReadCounts(const char* path) {
    std::map<std::string, bench::CallCounts> counts;
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        std::perror(path);
        std::exit(1);
    }
    char line[512];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        char* tab = std::strchr(line, '\t');
        if (tab == nullptr) {
            continue;
        }
        *tab = '\0';
        bench::CallCounts c{};
        if (std::sscanf(tab + 1, "%lf %lf %lf %lf %lf %lf", &c.pow, &c.powf, &c.exp, &c.sqrt,
                        &c.log, &c.exp2) == 6) {
            counts[line] = c;
        }
    }
    std::fclose(f);
    return counts;
}

// The stack one step reaches: a region below the caller's frame is painted, the step runs, and
// the lowest byte it changed is found.
constexpr size_t kPaint = 256 * 1024;
uintptr_t gPaintLow = 0;  // the lowest painted address

__attribute__((noinline)) void Paint() {
    unsigned char area[kPaint];
    std::memset(area, 0xA5, sizeof(area));
    asm volatile("" : : "r"(area) : "memory");
    gPaintLow = reinterpret_cast<uintptr_t>(area);
}

__attribute__((noinline)) size_t StackOfStep(bench::Runner& r, size_t k) {
    r.Prepare(k);
    const auto* top = static_cast<const unsigned char*>(__builtin_frame_address(0));
    Paint();
    r.Call();
    const volatile unsigned char* p = reinterpret_cast<const volatile unsigned char*>(gPaintLow);
    while (p < top && *p == 0xA5) {
        ++p;
    }
    return static_cast<size_t>(top - const_cast<const unsigned char*>(p));
}

struct Result {
    std::string name;
    double meanNs, p50, p99, max;
    double probeP50, probeP99;
    bool ownFloor, plainFloor;
    double ownFloorNs, ownRatio, ownLo, ownHi;
    double plainFloorNs, plainRatio, plainLo, plainHi;
    size_t stack;
    double allocsPerStep;
    size_t steps;
};

Result Run(const bench::Case& c, const bench::CallCounts& own, const Floor& floor, int reps,
           double minMs, double clockNs) {
    auto r = std::make_unique<bench::Runner>(c);
    Result res{};
    res.name = c.name;
    // Passes over the sequence per repetition, so that one repetition lasts at least minMs, and
    // the probe's calls, as many as the mean step lasts: both from passes over at least 1 ms.
    const Clock::time_point a = Clock::now();
    size_t calibrationPasses = 0;
    double calibrationNs = 0.0;
    do {
        for (size_t k = 0; k < r->size(); ++k) {
            r->Prepare(k);
            r->Call();
        }
        ++calibrationPasses;
        calibrationNs = Ns(a, Clock::now());
    } while (calibrationNs < 1e6);
    const double passNs = std::max(calibrationNs / static_cast<double>(calibrationPasses), 1.0);
    const int passes = std::max(1, static_cast<int>(minMs * 1e6 / passNs));
    const int probeCalls = std::max(
        1, static_cast<int>(passNs / static_cast<double>(r->size()) / floor.Measure().pow + 0.5));
    Probe probe;

    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(reps) * passes * r->size());
    std::vector<double> probeSamples;
    probeSamples.reserve(samples.capacity());
    std::vector<double> means, ownRatios, plainRatios, ownFloors, plainFloors;
    for (std::vector<double>* v : {&means, &ownRatios, &plainRatios, &ownFloors, &plainFloors}) {
        v->reserve(static_cast<size_t>(reps));
    }
    const long heapBefore = gHeapCalls;
    for (int rep = 0; rep < reps; ++rep) {
        CallTimes t{};
        if (rep % 2 != 0) {
            t = floor.Measure();
        }
        double sum = 0.0;
        size_t n = 0;
        for (int pass = 0; pass < passes; ++pass) {
            for (size_t k = 0; k < r->size(); ++k) {
                r->Prepare(k);
                const Clock::time_point t0 = Clock::now();
                r->Call();
                const Clock::time_point t1 = Clock::now();
                const double ns = std::max(Ns(t0, t1) - clockNs, 0.0);
                samples.push_back(ns);
                sum += ns;
                ++n;
                const Clock::time_point p0 = Clock::now();
                probe.Run(probeCalls);
                const Clock::time_point p1 = Clock::now();
                probeSamples.push_back(std::max(Ns(p0, p1) - clockNs, 0.0));
            }
        }
        if (rep % 2 == 0) {
            t = floor.Measure();
        }
        const double mean = sum / static_cast<double>(n);
        means.push_back(mean);
        const double fo = FloorNs(own, t);
        const double fp = FloorNs(c.plain, t);
        ownFloors.push_back(fo);
        plainFloors.push_back(fp);
        if (fo > 0) {
            ownRatios.push_back(mean / fo);
        }
        if (fp > 0) {
            plainRatios.push_back(mean / fp);
        }
    }
    // Every vector of the loop was reserved before counting started; what was counted is the
    // steps' own.
    const long heapCalls = gHeapCalls - heapBefore;
    const size_t steps = samples.size();
    std::sort(samples.begin(), samples.end());
    res.meanNs = Median(means);
    res.p50 = Quantile(samples, 0.50);
    res.p99 = Quantile(samples, 0.99);
    res.max = samples.back();
    std::sort(probeSamples.begin(), probeSamples.end());
    res.probeP50 = Quantile(probeSamples, 0.50);
    res.probeP99 = Quantile(probeSamples, 0.99);
    res.ownFloor = !ownRatios.empty();
    res.plainFloor = !plainRatios.empty();
    res.ownFloorNs = Median(ownFloors);
    res.plainFloorNs = Median(plainFloors);
    if (res.ownFloor) {
        res.ownRatio = Median(ownRatios);
        res.ownLo = *std::min_element(ownRatios.begin(), ownRatios.end());
        res.ownHi = *std::max_element(ownRatios.begin(), ownRatios.end());
    }
    if (res.plainFloor) {
        res.plainRatio = Median(plainRatios);
        res.plainLo = *std::min_element(plainRatios.begin(), plainRatios.end());
        res.plainHi = *std::max_element(plainRatios.begin(), plainRatios.end());
    }
    res.steps = steps;
    res.allocsPerStep = static_cast<double>(std::max(heapCalls, 0L)) / static_cast<double>(steps);
    size_t stack = 0;
    for (size_t k = 0; k < std::min<size_t>(r->size(), 64); ++k) {
        stack = std::max(stack, StackOfStep(*r, k));
    }
    res.stack = stack;
    return res;
}

std::string Ratio(bool have, double median, double lo, double hi) {
    if (!have) {
        return "-";
    }
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.3f (%.3f-%.3f)", median, lo, hi);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    const char* countsPath = nullptr;
    int reps = 11;
    double minMs = 3.0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--counts" && i + 1 < argc) {
            countsPath = argv[++i];
        } else if (a == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--min-ms" && i + 1 < argc) {
            minMs = std::atof(argv[++i]);
        } else if (a == "--case" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s --counts FILE [--reps N] [--min-ms MS] [--case TEXT]\n",
                         argv[0]);
            return 2;
        }
    }
    if (countsPath == nullptr) {
        std::fprintf(stderr, "%s: --counts FILE (from tavrel_call_count) is required\n", argv[0]);
        return 2;
    }
    const std::map<std::string, bench::CallCounts> counts = ReadCounts(countsPath);
    const double clockNs = ClockOverheadNs();
    const Floor floor;
    const CallTimes t = floor.Measure();
    std::printf(
        "Per call: pow %.2f ns, powf %.2f ns, exp %.2f ns, sqrt %.2f ns, log %.2f ns, "
        "exp2 %.2f ns; clock read pair %.1f ns (subtracted); %d repetitions\n\n",
        t.pow, t.powf, t.exp, t.sqrt, t.log, t.exp2, clockNs, reps);
    std::vector<Result> results;
    for (const bench::Case& c : bench::Cases()) {
        if (c.name.find(only) == std::string::npos) {
            continue;
        }
        auto it = counts.find(c.name);
        if (it == counts.end()) {
            std::fprintf(stderr, "%s: no call counts for case '%s'\n", argv[0], c.name.c_str());
            return 1;
        }
        results.push_back(Run(c, it->second, floor, reps, minMs, clockNs));
    }
    std::printf(
        "| case | frame (us) | p50 | p99 | max | p99 / p50 | machine p99 / p50 | floor (us) | "
        "frame / floor | plain floor (us) | frame / plain floor |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        std::printf("| %s | %.3f | %.3f | %.3f | %.1f | %.2f | %.2f | %.2f | %s | %.2f | %s |\n",
                    r.name.c_str(), r.meanNs / 1e3, r.p50 / 1e3, r.p99 / 1e3, r.max / 1e3,
                    r.p50 > 0 ? r.p99 / r.p50 : 0.0, r.probeP50 > 0 ? r.probeP99 / r.probeP50 : 0.0,
                    r.ownFloorNs / 1e3, Ratio(r.ownFloor, r.ownRatio, r.ownLo, r.ownHi).c_str(),
                    r.plainFloorNs / 1e3,
                    Ratio(r.plainFloor, r.plainRatio, r.plainLo, r.plainHi).c_str());
    }
    // The random mix against the same sequence with every frame table computed afresh.
    const Result* mix = nullptr;
    const Result* mixFresh = nullptr;
    for (const Result& r : results) {
        mix = r.name == "random mix" ? &r : mix;
        mixFresh = r.name == "random mix, frame tables afresh" ? &r : mixFresh;
    }
    if (mix != nullptr && mixFresh != nullptr && mixFresh->meanNs > 0) {
        std::printf(
            "\nRandom mix: %.2f us per frame, %.3f of its plain floor, %.3f of the same sequence "
            "with every frame table computed afresh (%.2f us per frame)\n",
            mix->meanNs / 1e3, mix->plainRatio, mix->meanNs / mixFresh->meanNs,
            mixFresh->meanNs / 1e3);
    }
    std::printf("\nMemory: engine %zu bytes (TavrelAlgo %zu + kept work %zu, allocated once)\n",
                sizeof(tavrel::TavrelAlgo) + sizeof(tavrel::ReuseCaches),
                sizeof(tavrel::TavrelAlgo), sizeof(tavrel::ReuseCaches));
    std::printf("| case | stack of one step (bytes) | heap allocations per step |\n");
    std::printf("|---|---|---|\n");
    for (const Result& r : results) {
        std::printf("| %s | %zu | %.3g |\n", r.name.c_str(), r.stack, r.allocsPerStep);
    }
    return 0;
}
