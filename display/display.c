/* The display model: expanding a register block into direct look-ups, the reference pixel loop,
 * and the choice of kernel. */
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "display_internal.h"

/* Word offsets of the register block's fields (16-bit words from its start). */
enum {
    kWords = TAVREL_DISPLAY_REGISTER_BYTES / 2,
    kDegamma = 0,
    kLumaSplit = 274, /* 32 bits: low word first */
    kLumaFine = 294,
    kLumaCoarse = 358,
    kSat = 614, /* 16 fine entries, then 256 coarse ones */
    kEotfHeader = 1654,
    kEotfLut = 1678,
    kOetfHeader = 1935,
    kOetfLut = 1959,
    kLutPoints = 257,
    kSatPoints = 272,
};

const char* tavrel_display_version(void) {
    return "1.0.0";
}

TavrelDisplayTables* tavrel_display_tables_new(void) {
    return (TavrelDisplayTables*)calloc(1, sizeof(TavrelDisplayTables));
}

/* For an HLG signal L carries scene light (x = L / 65536, light x^1.8 of the HLG peak); the gain
 * tables show it as 0.1 (x^1.8)^1.2 of 10000 nits, whose T code this is. Filled on the first
 * HLG prepare of a table set (it takes about 2 ms), kept afterwards. */
static void FillHlgLight(TavrelDisplayTables* t) {
    if (t->hlgReady) {
        return;
    }
    for (uint32_t l = 0; l < 65536; ++l) {
        const double v = 65535.0 * pow(0.1 * pow(l / 65536.0, 2.16), 1.0 / 1.8);
        const double r = floor(v + 0.5);
        t->hlgLight[l] = (uint16_t)(r > 65535.0 ? 65535.0 : r);
    }
    t->hlgReady = 1;
}

void tavrel_display_tables_free(TavrelDisplayTables* t) {
    free(t);
}

/* floor(a / b) for b > 0. */
static int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && a < 0) {
        --q;
    }
    return q;
}

/* Fills out[v] for v = 0..count-1 with scale times the look-up through the n points (xs[k],
 * ys[k]) at v: the last point k with xs[k] <= v, none giving ys[0], the last point giving
 * ys[n-1], any other one interpolated towards point k + 1 (whose x is above v), rounded to
 * nearest, halves up. The positions xs are in units of 1/unit of v (a grid whose points do not
 * fall on whole codes). The points need not be ordered. Along a run of v that share the same
 * bracketing point the rounded quotient is carried forward, so a whole table costs one division
 * per run. */
static void ExpandOn(const uint32_t* xs, uint32_t unit, const uint16_t* ys, int n, uint32_t scale,
                     uint32_t* out, uint32_t count, int16_t* last) {
    for (uint32_t v = 0; v < count; ++v) {
        last[v] = -1;
    }
    for (int k = 0; k < n; ++k) {
        /* The first v with v * unit >= xs[k]. */
        const uint64_t first = ((uint64_t)xs[k] + unit - 1) / unit;
        if (first < count) {
            last[first] = (int16_t)k;
        }
    }
    int cur = -1;
    int fresh = 0;
    int64_t q = 0, r = 0, den2 = 1, stepQ = 0, stepR = 0, y0 = 0;
    for (uint32_t v = 0; v < count; ++v) {
        if (last[v] > cur) {
            cur = last[v];
            fresh = 1;
        }
        if (cur < 0) {
            out[v] = ys[0] * scale;
        } else if (cur == n - 1) {
            out[v] = ys[n - 1] * scale;
        } else {
            if (fresh) {
                /* y = y0 + floor((2 dy (v unit - x0) + den) / (2 den)), den = x1 - x0 > 0. */
                const int64_t x0 = xs[cur];
                const int64_t dy2 = 2 * (int64_t)scale * ((int64_t)ys[cur + 1] - ys[cur]);
                y0 = (int64_t)scale * ys[cur];
                den2 = 2 * ((int64_t)xs[cur + 1] - x0);
                const int64_t num = dy2 * ((int64_t)v * unit - x0) + den2 / 2;
                q = FloorDiv(num, den2);
                r = num - q * den2;
                stepQ = FloorDiv(dy2 * unit, den2);
                stepR = dy2 * unit - stepQ * den2;
                fresh = 0;
            } else {
                q += stepQ;
                r += stepR;
                if (r >= den2) {
                    r -= den2;
                    ++q;
                }
            }
            out[v] = (uint32_t)(y0 + q);
        }
    }
}

static void Expand(const uint32_t* xs, const uint16_t* ys, int n, uint32_t scale, uint32_t* out,
                   uint32_t count, int16_t* last) {
    ExpandOn(xs, 1, ys, n, scale, out, count, last);
}

static void Narrow(const uint32_t* from, uint16_t* to, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        to[i] = (uint16_t)from[i];
    }
}

/* m * 2^shift, saturated beyond 32 bits (m <= 256). */
static uint64_t ShiftUp(uint32_t m, uint32_t shift) {
    if (m == 0) {
        return 0;
    }
    return shift >= 32 ? UINT64_MAX : (uint64_t)m << shift;
}

/* The input code x(k) sampled by each entry of a 257-entry table, from its segment header
 * (shifts, input ends, index ends; eight words each), capped at cap. An entry that no segment
 * holds samples cap. */
static void SegmentPositions(const uint16_t* header, uint32_t cap, uint32_t* xs) {
    const uint16_t* shift = header;
    const uint16_t* inEnd = header + 8;
    const uint16_t* idxEnd = header + 16;
    for (uint32_t k = 0; k < kLutPoints; ++k) {
        uint64_t x = cap;
        if (k <= idxEnd[0]) {
            x = ShiftUp(k, shift[0]);
        } else {
            for (int s = 1; s < 8; ++s) {
                if (k <= idxEnd[s]) {
                    /* Every earlier index end is below k, so the count is at least 1. */
                    const uint64_t step = ShiftUp(k - idxEnd[s - 1], shift[s]);
                    x = step >= cap ? cap : inEnd[s - 1] + step;
                    break;
                }
            }
        }
        xs[k] = x > cap ? cap : (uint32_t)x;
    }
}

static void Limit(uint16_t* v, int n, uint16_t max) {
    for (int i = 0; i < n; ++i) {
        if (v[i] > max) {
            v[i] = max;
        }
    }
}

int tavrel_display_prepare(TavrelDisplayTables* t, const void* reg, size_t reg_bytes) {
    return tavrel_display_prepare_signal(t, reg, reg_bytes, TAVREL_DISPLAY_SIGNAL_PQ);
}

int tavrel_display_prepare_signal(TavrelDisplayTables* t, const void* reg, size_t reg_bytes,
                                  int signal) {
    if (t == NULL || reg == NULL) {
        return TAVREL_DISPLAY_ERR_NULL;
    }
    if (reg_bytes != TAVREL_DISPLAY_REGISTER_BYTES) {
        return TAVREL_DISPLAY_ERR_SIZE;
    }
    if (signal != TAVREL_DISPLAY_SIGNAL_PQ && signal != TAVREL_DISPLAY_SIGNAL_HLG) {
        return TAVREL_DISPLAY_ERR_SIGNAL;
    }
    if (signal == TAVREL_DISPLAY_SIGNAL_HLG) {
        FillHlgLight(t);
    }
    uint16_t w[kWords];
    const unsigned char* b = (const unsigned char*)reg;
    for (int i = 0; i < kWords; ++i) {
        w[i] = (uint16_t)(b[2 * i] | (b[2 * i + 1] << 8));
    }
    const uint32_t split = (uint32_t)w[kLumaSplit] | ((uint32_t)w[kLumaSplit + 1] << 16);
    uint32_t xs[kSatPoints];

    /* EOTF: 10-bit code to E. */
    SegmentPositions(&w[kEotfHeader], 1023, xs);
    Expand(xs, &w[kEotfLut], kLutPoints, 1, t->work, 1024, t->last);
    Narrow(t->work, t->eotf, 1024);
    t->eotf[1024] = t->eotf[1025] = 0;

    /* OETF: T to the 12-bit PQ code O. */
    uint16_t ys[kSatPoints];
    memcpy(ys, &w[kOetfLut], kLutPoints * sizeof ys[0]);
    Limit(ys, kLutPoints, 4095);
    SegmentPositions(&w[kOetfHeader], 65535, xs);
    Expand(xs, ys, kLutPoints, 1, t->work, 65536, t->last);
    Narrow(t->work, t->oetf, 65536);
    t->oetf[65536] = t->oetf[65537] = 0;

    /* Gain by L: the fine points below the split, the coarse ones from it on (positions taken
     * relative to the split, so any split value works). */
    for (uint32_t i = 0; i < 64; ++i) {
        xs[i] = 1 + 32 * i;
    }
    const uint32_t fineCount = split < 65536 ? split : 65536;
    Expand(xs, &w[kLumaFine], 64, TAVREL_DISPLAY_GAIN_SCALE, t->gain, fineCount, t->last);
    if (split < 65536) {
        for (uint32_t i = 0; i < 256; ++i) {
            xs[i] = 256 * i;
        }
        Expand(xs, &w[kLumaCoarse], 256, TAVREL_DISPLAY_GAIN_SCALE, t->gain + split, 65536 - split,
               t->last);
    }

    /* Saturation gain by grid level (1/4096 of the PQ range), then by L: the PQ code P that the
     * OETF gives for L (or for the HLG display light) is a level of P / 4095, which is
     * round(4096 P / 4095) on the grid's scale. */
    for (uint32_t j = 0; j < 16; ++j) {
        xs[j] = 6 + 4 * j;
    }
    for (uint32_t j = 0; j < 256; ++j) {
        xs[16 + j] = 66 + (16 * j < 4029 ? 16 * j : 4029);
    }
    Expand(xs, &w[kSat], kSatPoints, TAVREL_DISPLAY_SAT_SCALE, t->satByLevel, 4097, t->last);
    for (uint32_t l = 0; l < 65536; ++l) {
        const uint32_t level = signal == TAVREL_DISPLAY_SIGNAL_HLG ? t->hlgLight[l] : l;
        t->sat[l] = t->satByLevel[(8192 * (uint32_t)t->oetf[level] + 4095) / 8190];
    }

    /* Degamma: O' to the panel code D. */
    memcpy(ys, &w[kDegamma], kLutPoints * sizeof ys[0]);
    Limit(ys, kLutPoints, 4095);
    /* Entry i holds the PQ level i / 256, the code 4095 i / 256: positions in units of 1/256. */
    for (uint32_t i = 0; i < kLutPoints; ++i) {
        xs[i] = 4095 * i;
    }
    ExpandOn(xs, 256, ys, kLutPoints, 1, t->work, 4096, t->last);
    Narrow(t->work, t->degamma, 4096);
    t->degamma[4096] = t->degamma[4097] = 0;
    for (uint32_t v = 0; v < 65536; ++v) {
        t->panel[v] = t->degamma[t->oetf[v]];
    }
    t->panel[65536] = t->panel[65537] = 0;
    return TAVREL_DISPLAY_OK;
}

/* T = min(65535, round(E gain)), the gain in units of 2^-18. */
static uint32_t Apply(uint32_t e, uint32_t gain) {
    const uint64_t v =
        ((uint64_t)e * gain + (1u << (TAVREL_DISPLAY_GAIN_SHIFT - 1))) >> TAVREL_DISPLAY_GAIN_SHIFT;
    return v > 65535 ? 65535 : (uint32_t)v;
}

static uint32_t Min(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

/* O' = Yo + s/1024 (O - Yo) with Yo = yn / 10000 and s/1024 = sat / SAT_ONE, rounded and clamped
 * to 0..4095, as round((a + b O) / (10000 SAT_ONE)) with a = (SAT_ONE - sat) yn and
 * b = 10000 sat. The numerator is at least -2^50 (|a| < 2^50), so adding 2^20 denominators
 * makes it positive for an unsigned division by the constant, which floors. */
static uint32_t Saturate(int64_t a, int64_t b, uint32_t o) {
    const uint64_t den = (uint64_t)TAVREL_DISPLAY_WSUM * TAVREL_DISPLAY_SAT_ONE;
    const uint64_t lift = (uint64_t)1 << 20;
    const uint64_t num = (uint64_t)(a + b * o) + den / 2 + lift * den;
    const uint64_t v = num / den;
    const uint64_t low = v < lift ? lift : v;
    return (uint32_t)(low > lift + 4095 ? 4095 : low - lift);
}

void tavrel_display_row_scalar(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                               size_t width) {
    for (size_t i = 0; i < width; ++i) {
        const uint16_t* p = src + 3 * i;
        uint16_t* q = dst + 3 * i;
        const uint32_t er = t->eotf[Min(p[0], 1023)];
        const uint32_t eg = t->eotf[Min(p[1], 1023)];
        const uint32_t eb = t->eotf[Min(p[2], 1023)];
        uint32_t l = er > eg ? er : eg;
        l = l > eb ? l : eb;
        const uint32_t gain = t->gain[l];
        const uint32_t sat = t->sat[l];
        const uint32_t tr = Apply(er, gain), tg = Apply(eg, gain), tb = Apply(eb, gain);
        if (sat == TAVREL_DISPLAY_SAT_ONE) {
            /* O' = O. */
            q[0] = t->panel[tr];
            q[1] = t->panel[tg];
            q[2] = t->panel[tb];
            continue;
        }
        const uint32_t or_ = t->oetf[tr], og = t->oetf[tg], ob = t->oetf[tb];
        const int64_t yn = (int64_t)TAVREL_DISPLAY_WR * or_ + (int64_t)TAVREL_DISPLAY_WG * og +
                           (int64_t)TAVREL_DISPLAY_WB * ob;
        const int64_t a = ((int64_t)TAVREL_DISPLAY_SAT_ONE - sat) * yn;
        const int64_t b = (int64_t)TAVREL_DISPLAY_WSUM * sat;
        q[0] = t->degamma[Saturate(a, b, or_)];
        q[1] = t->degamma[Saturate(a, b, og)];
        q[2] = t->degamma[Saturate(a, b, ob)];
    }
}

int tavrel_display_kernel_available(int kernel) {
    switch (kernel) {
        case TAVREL_DISPLAY_KERNEL_AUTO:
        case TAVREL_DISPLAY_KERNEL_SCALAR:
            return 1;
#ifdef TAVREL_DISPLAY_X86
        case TAVREL_DISPLAY_KERNEL_SSE41:
            __builtin_cpu_init();
            return __builtin_cpu_supports("sse4.1") ? 1 : 0;
        case TAVREL_DISPLAY_KERNEL_AVX2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") ? 1 : 0;
#endif
        default:
            return 0;
    }
}

int tavrel_display_kernel_auto(void) {
    if (tavrel_display_kernel_available(TAVREL_DISPLAY_KERNEL_AVX2)) {
        return TAVREL_DISPLAY_KERNEL_AVX2;
    }
    if (tavrel_display_kernel_available(TAVREL_DISPLAY_KERNEL_SSE41)) {
        return TAVREL_DISPLAY_KERNEL_SSE41;
    }
    return TAVREL_DISPLAY_KERNEL_SCALAR;
}

const char* tavrel_display_kernel_name(int kernel) {
    switch (kernel) {
        case TAVREL_DISPLAY_KERNEL_AUTO:
            return "auto";
        case TAVREL_DISPLAY_KERNEL_SCALAR:
            return "scalar";
        case TAVREL_DISPLAY_KERNEL_SSE41:
            return "sse4.1";
        case TAVREL_DISPLAY_KERNEL_AVX2:
            return "avx2";
        default:
            return NULL;
    }
}

static TavrelDisplayRowFn RowFunction(int kernel) {
    if (kernel == TAVREL_DISPLAY_KERNEL_AUTO) {
        kernel = tavrel_display_kernel_auto();
    }
    if (!tavrel_display_kernel_available(kernel)) {
        return NULL;
    }
    switch (kernel) {
#ifdef TAVREL_DISPLAY_X86
        case TAVREL_DISPLAY_KERNEL_SSE41:
            return tavrel_display_row_sse41;
        case TAVREL_DISPLAY_KERNEL_AVX2:
            return tavrel_display_row_avx2;
#endif
        default:
            return tavrel_display_row_scalar;
    }
}

int tavrel_display_render_with(const TavrelDisplayTables* t, int kernel, const uint16_t* src,
                               size_t src_stride, uint16_t* dst, size_t dst_stride, size_t width,
                               size_t rows) {
    if (t == NULL) {
        return TAVREL_DISPLAY_ERR_NULL;
    }
    const TavrelDisplayRowFn row = RowFunction(kernel);
    if (row == NULL) {
        return TAVREL_DISPLAY_ERR_KERNEL;
    }
    if (width == 0 || rows == 0) {
        return TAVREL_DISPLAY_OK;
    }
    if (src == NULL || dst == NULL) {
        return TAVREL_DISPLAY_ERR_NULL;
    }
    if (width > SIZE_MAX / 3 || src_stride < 3 * width || dst_stride < 3 * width) {
        return TAVREL_DISPLAY_ERR_STRIDE;
    }
    for (size_t y = 0; y < rows; ++y) {
        row(t, src + y * src_stride, dst + y * dst_stride, width);
    }
    return TAVREL_DISPLAY_OK;
}

int tavrel_display_render(const TavrelDisplayTables* t, const uint16_t* src, size_t src_stride,
                          uint16_t* dst, size_t dst_stride, size_t width, size_t rows) {
    return tavrel_display_render_with(t, TAVREL_DISPLAY_KERNEL_AUTO, src, src_stride, dst,
                                      dst_stride, width, rows);
}
