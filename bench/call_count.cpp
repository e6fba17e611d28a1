// Counts the libm calls of every benchmark case, per frame. Linked with --wrap for each function,
// so every call the library makes passes through a counter here; the library is built for this
// program with sqrt as a real call (no inline square root), so that it is counted too. fma and
// fmaf are counted as well: a fused step compiled without the processor's instruction is a call,
// and one in a loop compiled for it (TAVREL_FMA_VERSIONS) is not, so their columns show the
// fused steps that still reach the library on this processor. They are not part of the floor.
//
//   tavrel_call_count [FILE]    the table on standard output; FILE receives one line per case
//                               (name, the six counts of the floor, then fma and fmaf) for
//                               tavrel_bench --counts
#include <cstdio>
#include <memory>

#include "cases.h"

extern "C" {
double __real_pow(double, double);
float __real_powf(float, float);
double __real_exp(double);
double __real_sqrt(double);
double __real_log(double);
double __real_exp2(double);
double __real_fma(double, double, double);
float __real_fmaf(float, float, float);
}

namespace {

struct Counts {
    long pow = 0, powf = 0, exp = 0, sqrt = 0, log = 0, exp2 = 0, fma = 0, fmaf = 0;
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
    ++gCounts.log;
    return __real_log(x);
}
double __wrap_exp2(double x) {
    ++gCounts.exp2;
    return __real_exp2(x);
}
double __wrap_fma(double x, double y, double z) {
    ++gCounts.fma;
    return __real_fma(x, y, z);
}
float __wrap_fmaf(float x, float y, float z) {
    ++gCounts.fmaf;
    return __real_fmaf(x, y, z);
}
}

int main(int argc, char** argv) {
    FILE* out = nullptr;
    if (argc > 1) {
        out = std::fopen(argv[1], "w");
        if (out == nullptr) {
            std::perror(argv[1]);
            return 1;
        }
    }
    std::printf("libm calls per frame of each case (this build), and of the plain algorithm\n");
    std::printf("%-44s %8s %8s %6s %5s %5s %5s %6s %6s | %6s %6s\n", "case", "pow", "powf", "exp",
                "sqrt", "log", "exp2", "fma", "fmaf", "pow", "powf");
    for (const bench::Case& c : bench::Cases()) {
        auto runner = std::make_unique<bench::Runner>(c);
        gCounts = Counts{};
        for (size_t k = 0; k < runner->size(); ++k) {
            runner->Prepare(k);
            runner->Call();
        }
        const double n = static_cast<double>(runner->size());
        const double v[8] = {gCounts.pow / n, gCounts.powf / n, gCounts.exp / n, gCounts.sqrt / n,
                             gCounts.log / n, gCounts.exp2 / n, gCounts.fma / n, gCounts.fmaf / n};
        std::printf("%-44s %8.1f %8.1f %6.1f %5.1f %5.1f %5.1f %6.1f %6.1f | %6.0f %6.0f\n",
                    c.name.c_str(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], c.plain.pow,
                    c.plain.powf);
        if (out != nullptr) {
            std::fprintf(out, "%s\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n",
                         c.name.c_str(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        }
    }
    if (out != nullptr && std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
