/* Benchmark of the display model library on one core: the time to prepare a register block, and
 * megapixels per second of every kernel on a 3840 x 2160 picture, for the register blocks of
 * tests/golden (a CUVA PQ frame, whose saturation table is active, a CUVA HLG frame prepared as
 * an HLG signal, an HDR10 frame, an SDR frame).
 * Kernels and blocks are interleaved round by round; the figures are medians.
 *
 *   bench_display [--reps N] [GOLDEN_DIR]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tavrel/display.h>
#include <time.h>

#ifndef TAVREL_SOURCE_DIR
#define TAVREL_SOURCE_DIR "."
#endif

/* kMaxReps sizes the static timing arrays in main, so the check on --reps must keep using it. */
enum { kWidth = 3840, kHeight = 2160, kMaxReps = 101 };

/* Seconds on a clock that setting the system time does not move. Its zero point is arbitrary, so
   only differences between two readings mean anything. */
static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Yields -1, 0 or 1 from comparisons. Returning the difference as an int would truncate these
   sub-second times to 0 and leave the array unsorted. */
static int Compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* Sorts v in place, so the caller loses the order of the rounds. n must be at least 1. An odd n =
   11 gives v[5], the middle; an even n = 110 gives v[55], the upper of the two middle values. */
static double Median(double* v, int n) {
    qsort(v, (size_t)n, sizeof v[0], Compare);
    return v[n / 2];
}

/* A register block in the text form of tests/golden: '#' comment lines, then "index: words". */
static int ReadBlock(const char* path, unsigned char* reg) {
    FILE* f = fopen(path, "r");
    if (f == NULL) {
        return 0;
    }
    char line[512];
    int n = 0;
    while (fgets(line, sizeof line, f) != NULL) {
        if (line[0] == '#') {
            continue;
        }
        char* p = strchr(line, ':');
        if (p == NULL) {
            continue;
        }
        ++p;
        for (;;) {
            char* end = NULL;
            const unsigned long w = strtoul(p, &end, 16);
            /* strtoul leaves end at p when it finds no number, which is how the end of the line's
               words is noticed. */
            if (end == p) {
                break;
            }
            /* The count goes on past the capacity while the store stops, so a file with too many
               words fails the final equality test without overrunning reg. */
            if (n < TAVREL_DISPLAY_REGISTER_BYTES / 2) {
                /* Low byte first: the word 1234 is stored as 0x34, 0x12. */
                reg[2 * n] = (unsigned char)(w & 0xff);
                reg[2 * n + 1] = (unsigned char)(w >> 8);
            }
            ++n;
            p = end;
        }
    }
    fclose(f);
    return n == TAVREL_DISPLAY_REGISTER_BYTES / 2;
}

/* A picture with the spread of a real one: a diagonal ramp through every level, colour bands and
 * a little noise. */
static void FillPicture(uint16_t* px) {
    /* A fixed seed gives the same picture on every run, so runs can be compared. */
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            /* The bottom right pixel has 1022 + 399 = 1421, which wraps to 397. */
            const int level = (x * 1023 / kWidth + y * 400 / kHeight) % 1024;
            const int band = (y * 6 / kHeight);
            uint16_t* p = px + 3 * ((size_t)y * kWidth + x);
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                /* Bit c of the band picks full weight, otherwise 2 + c quarters. Band 1 gives the
                   weights 4, 3, 4; channel 2 has 4 either way. */
                const int weight = (band >> c) & 1 ? 4 : 2 + c;
                /* The top three bits of the generator add 0 to 7, so a level of 1023 at full
                   weight can reach 1030 and needs the clamp below. */
                int v = level * weight / 4 + (int)(seed >> 29);
                p[c] = (uint16_t)(v > 1023 ? 1023 : v);
            }
        }
    }
}

int main(int argc, char** argv) {
    int reps = 11;
    const char* dir = TAVREL_SOURCE_DIR "/tests/golden";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
            /* Text that is not a number becomes 0 here and is refused by the range check. */
            reps = atoi(argv[++i]);
        } else {
            dir = argv[i];
        }
    }
    if (reps < 1 || reps > kMaxReps) {
        fprintf(stderr, "bench_display: --reps must be 1..%d\n", kMaxReps);
        return 2;
    }
    const char* names[] = {"cuva_pq_lutmode0", "cuva_hlg_lutmode0", "hdr10_lutmode0",
                           "sdr_lutmode3"};
    /* Matched to names by index; the two lists must stay in the same order. */
    const int signals[] = {TAVREL_DISPLAY_SIGNAL_PQ, TAVREL_DISPLAY_SIGNAL_HLG,
                           TAVREL_DISPLAY_SIGNAL_PQ, TAVREL_DISPLAY_SIGNAL_PQ};
    enum { kBlocks = 4 };
    static unsigned char regs[kBlocks][TAVREL_DISPLAY_REGISTER_BYTES];
    for (int b = 0; b < kBlocks; ++b) {
        char path[1024];
        snprintf(path, sizeof path, "%s/%s.hex", dir, names[b]);
        if (!ReadBlock(path, regs[b])) {
            fprintf(stderr, "bench_display: %s: not a register block\n", path);
            return 1;
        }
    }
    TavrelDisplayTables* tables[kBlocks];
    uint16_t* src = malloc((size_t)kWidth * kHeight * 3 * sizeof(uint16_t));
    uint16_t* dst = malloc((size_t)kWidth * kHeight * 3 * sizeof(uint16_t));
    if (src == NULL || dst == NULL) {
        fprintf(stderr, "bench_display: out of memory\n");
        return 1;
    }
    for (int b = 0; b < kBlocks; ++b) {
        tables[b] = tavrel_display_tables_new();
        if (tables[b] == NULL) {
            fprintf(stderr, "bench_display: out of memory\n");
            return 1;
        }
    }
    /* Filled before the timing starts, so the first render does not pay for first touching these
       pages. */
    FillPicture(src);

    const int kernels[] = {TAVREL_DISPLAY_KERNEL_SCALAR, TAVREL_DISPLAY_KERNEL_SSE41,
                           TAVREL_DISPLAY_KERNEL_AVX2};
    enum { kKernels = 3 };
    static double renderTimes[kKernels][kBlocks][kMaxReps];
    static double prepareTimes[kBlocks][kMaxReps * 10];
    /* Going through all blocks and kernels in each round spreads a slow drift of the machine's
       speed over them all. */
    for (int r = 0; r < reps; ++r) {
        for (int b = 0; b < kBlocks; ++b) {
            /* Ten samples per round: round 2, i = 3 lands in slot 23. The renders below use the
               tables as the last of the ten left them. */
            for (int i = 0; i < 10; ++i) {
                const double t0 = Now();
                tavrel_display_prepare_signal(tables[b], regs[b], TAVREL_DISPLAY_REGISTER_BYTES,
                                              signals[b]);
                prepareTimes[b][r * 10 + i] = Now() - t0;
            }
            for (int k = 0; k < kKernels; ++k) {
                /* The slots of a skipped kernel stay zero. The printing loop repeats this test, so
                   no median is taken of them and no division by zero follows. */
                if (!tavrel_display_kernel_available(kernels[k])) {
                    continue;
                }
                const double t0 = Now();
                tavrel_display_render_with(tables[b], kernels[k], src, 3 * kWidth, dst, 3 * kWidth,
                                           kWidth, kHeight);
                renderTimes[k][b][r] = Now() - t0;
            }
        }
    }

    printf("display model, one core, %d x %d picture, median of %d rounds (auto picks %s)\n\n",
           kWidth, kHeight, reps, tavrel_display_kernel_name(tavrel_display_kernel_auto()));
    printf("%-18s %-8s %12s %10s\n", "register block", "kernel", "ms/picture", "Mpx/s");
    for (int b = 0; b < kBlocks; ++b) {
        for (int k = 0; k < kKernels; ++k) {
            if (!tavrel_display_kernel_available(kernels[k])) {
                printf("%-18s %-8s %12s %10s\n", names[b], tavrel_display_kernel_name(kernels[k]),
                       "-", "-");
                continue;
            }
            const double s = Median(renderTimes[k][b], reps);
            /* A median of 0.010 s prints as 10.0 ms and 8294400 / 0.010 / 1e6 = 829.4 Mpx/s. */
            printf("%-18s %-8s %12.1f %10.1f\n", names[b], tavrel_display_kernel_name(kernels[k]),
                   s * 1e3, (double)kWidth * kHeight / s / 1e6);
        }
    }
    printf("\n%-18s %12s\n", "register block", "prepare ms");
    for (int b = 0; b < kBlocks; ++b) {
        printf("%-18s %12.3f\n", names[b], Median(prepareTimes[b], reps * 10) * 1e3);
    }
    for (int b = 0; b < kBlocks; ++b) {
        tavrel_display_tables_free(tables[b]);
    }
    free(src);
    free(dst);
    return 0;
}
