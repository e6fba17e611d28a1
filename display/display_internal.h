/* Internals of the display model library: the expanded tables and the kernels over them. */
#ifndef TAVREL_DISPLAY_INTERNAL_H
#define TAVREL_DISPLAY_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "tavrel/display.h"

/* Direct look-ups of one register block. Each 16-bit table has one spare element at its end so
 * that a 32-bit gather at its last index stays inside the table. The gain and the saturation
 * gain are kept exact: their points are 4, 13, 16, 32 or 256 input codes apart, so a scale of
 * 256 (gain) and 208 (saturation) makes every interpolated value an integer. */
struct TavrelDisplayTables {
    uint16_t eotf[1024 + 2];    /* E by 10-bit input code */
    uint16_t oetf[65536 + 2];   /* O (0..4095) by T */
    uint16_t degamma[4096 + 2]; /* D (0..4095) by O' */
    uint16_t panel[65536 + 2];  /* D by T where s is 1: the degamma of the OETF */
    uint32_t gain[65536];       /* by L, in units of 1 / TAVREL_DISPLAY_GAIN_ONE */
    uint32_t sat[65536];        /* s by L, in units of 1 / TAVREL_DISPLAY_SAT_ONE */
    /* Working space of prepare. */
    uint32_t work[65536];
    uint32_t satByLevel[4097]; /* s by grid level, 1/4096 of the PQ range */
    uint16_t hlgLight[65536];  /* by L: the T code of the HLG display light (fixed) */
    int hlgReady;              /* hlgLight is filled */
    int16_t last[65536];
};

enum {
    TAVREL_DISPLAY_GAIN_SCALE = 256,     /* gain table units per look-up unit */
    TAVREL_DISPLAY_GAIN_SHIFT = 18,      /* gain 1.0 = 1024 * 256 = 2^18 */
    TAVREL_DISPLAY_SAT_SCALE = 208,      /* a multiple of 4, 13 and 16 */
    TAVREL_DISPLAY_SAT_ONE = 1024 * 208, /* saturation gain 1.0 */
    TAVREL_DISPLAY_WR = 2627,            /* luminance weights, in units of 1/10000 */
    TAVREL_DISPLAY_WG = 6780,
    TAVREL_DISPLAY_WB = 593,
    TAVREL_DISPLAY_WSUM = 10000,
};

/* O' = round((SAT_ONE yn + s (WSUM o - yn)) / (WSUM SAT_ONE)), halves up: the denominator and
 * the half that rounds. */
#define TAVREL_DISPLAY_SAT_DEN (10000.0 * 1024.0 * 208.0)
#define TAVREL_DISPLAY_SAT_HALF (5000.0 * 1024.0 * 208.0)

typedef void (*TavrelDisplayRowFn)(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                                   size_t width);

/* The reference: one row of pixels, portable C. */
void tavrel_display_row_scalar(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                               size_t width);

/* The look-up stages the vector kernels share, over blocks of at most TAVREL_DISPLAY_BLOCK
 * pixels kept one array per channel. They are inlined into each kernel and built for its
 * instruction set there. */
enum { TAVREL_DISPLAY_BLOCK = 64 };

/* E of the n pixels at src (interleaved R, G, B codes, above 1023 taken as 1023). */
static inline void tavrel_display_stage_eotf(const TavrelDisplayTables* t, const uint16_t* src,
                                             uint32_t e[3][TAVREL_DISPLAY_BLOCK], int n) {
    for (int j = 0; j < n; ++j) {
        const uint16_t* q = src + 3 * j;
        e[0][j] = t->eotf[q[0] < 1023 ? q[0] : 1023];
        e[1][j] = t->eotf[q[1] < 1023 ? q[1] : 1023];
        e[2][j] = t->eotf[q[2] < 1023 ? q[2] : 1023];
    }
}

/* Gain and s by L; returns whether s is 1 for every pixel. */
static inline uint32_t tavrel_display_stage_gain(const TavrelDisplayTables* t, const uint32_t* l,
                                                 uint32_t* gain, uint32_t* s, int n) {
    uint32_t plain = 1;
    for (int j = 0; j < n; ++j) {
        gain[j] = t->gain[l[j]];
        s[j] = t->sat[l[j]];
        plain &= s[j] == TAVREL_DISPLAY_SAT_ONE;
    }
    return plain;
}

/* O by T. */
static inline void tavrel_display_stage_oetf(const TavrelDisplayTables* t,
                                             uint32_t tt[3][TAVREL_DISPLAY_BLOCK],
                                             uint32_t o[3][TAVREL_DISPLAY_BLOCK], int n) {
    for (int j = 0; j < n; ++j) {
        o[0][j] = t->oetf[tt[0][j]];
        o[1][j] = t->oetf[tt[1][j]];
        o[2][j] = t->oetf[tt[2][j]];
    }
}

/* dst (interleaved) = table[v] for the three channels. */
static inline void tavrel_display_stage_store(const uint16_t* table,
                                              uint32_t v[3][TAVREL_DISPLAY_BLOCK], uint16_t* dst,
                                              int n) {
    for (int j = 0; j < n; ++j) {
        dst[3 * j] = table[v[0][j]];
        dst[3 * j + 1] = table[v[1][j]];
        dst[3 * j + 2] = table[v[2][j]];
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define TAVREL_DISPLAY_X86 1
void tavrel_display_row_sse41(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                              size_t width);
void tavrel_display_row_avx2(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                             size_t width);
#endif

#endif
