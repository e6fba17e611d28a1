// Counts the libm calls of one frame of every benchmark path. Linked with --wrap for each
// function, so every call the library makes passes through a counter here; the library is built
// for this program with sqrt as a real call (no inline square root), so that it is counted too.
//
//   tavrel_call_count    one frame of every path, tables computed afresh and in steady state
//
// The floor counts in frame_paths.h are this program's fresh counts on the implementation that
// evaluated every entry on its own (one transfer function, curve and knee fit after the other).
#include <cstdio>
#include <memory>

#include "frame_paths.h"

extern "C" {
double __real_pow(double, double);
float __real_powf(float, float);
double __real_exp(double);
double __real_sqrt(double);
double __real_log(double);
double __real_exp2(double);
}

namespace {

struct Counts {
    long pow = 0, powf = 0, exp = 0, sqrt = 0, other = 0;
};
Counts gCounts;

}  // namespace

extern "C" {
double __wrap_pow(double x, double y) {
    ++gCounts.pow;
    return __real_pow(x, y);
}
float __wrap_powf(float x, float y) {
    ++gCounts.powf;
    return __real_powf(x, y);
}
double __wrap_exp(double x) {
    ++gCounts.exp;
    return __real_exp(x);
}
double __wrap_sqrt(double x) {
    ++gCounts.sqrt;
    return __real_sqrt(x);
}
double __wrap_log(double x) {
    ++gCounts.other;
    return __real_log(x);
}
double __wrap_exp2(double x) {
    ++gCounts.other;
    return __real_exp2(x);
}
}

namespace {

Counts CountFrame(const bench::FramePath& p, bool reuse) {
    auto engine = std::make_unique<tavrel::TavrelAlgo>();
    auto r = std::make_unique<bench::FrameCall>();
    engine->tableReuse = reuse;
    bench::Fill(p, *r);
    bench::Prepare(*engine, p, *r);
    gCounts = Counts{};
    engine->Process(r->info, r->calib, r->cfg, r->reg);
    return gCounts;
}

}  // namespace

int main() {
    std::printf(
        "Calls of one frame: fresh (reuse off), then steady (reuse on, the frame repeated)\n");
    std::printf("%-18s %6s %6s %6s %6s %6s | %6s %6s %6s %6s\n", "path", "pow", "powf", "exp",
                "sqrt", "other", "pow", "powf", "exp", "sqrt");
    for (const bench::FramePath& p : bench::kPaths) {
        const Counts f = CountFrame(p, false);
        const Counts s = CountFrame(p, true);
        std::printf("%-18s %6ld %6ld %6ld %6ld %6ld | %6ld %6ld %6ld %6ld\n", p.name, f.pow, f.powf,
                    f.exp, f.sqrt, f.other, s.pow, s.powf, s.exp, s.sqrt);
    }
    for (const bench::RefreshCase& c : bench::kRefreshCases) {
        auto engine = std::make_unique<tavrel::TavrelAlgo>();
        bench::RunRefresh(*engine, c);  // the first refresh may take another branch
        gCounts = Counts{};
        bench::RunRefresh(*engine, c);
        std::printf("Refresh%-11s %6ld %6ld %6ld %6ld %6ld\n", c.name, gCounts.pow, gCounts.powf,
                    gCounts.exp, gCounts.sqrt, gCounts.other);
    }
    return 0;
}
