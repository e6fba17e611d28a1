/* Internals of the display model library: the expanded tables and the kernels over them. */
#ifndef TAVREL_DISPLAY_INTERNAL_H
#define TAVREL_DISPLAY_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "tavrel/display.h"

/* Direct look-ups of one register block. Each 16-bit table has one spare element at its end so
 * that a 32-bit gather at its last index stays inside the table. */
struct TavrelDisplayTables {
    uint16_t eotf[1024 + 2];    /* E by 10-bit input code */
    uint32_t gain_sat[65536];   /* by L: gain (1/1024) in the low half, s (1/1024) in the high */
    uint16_t oetf[65536 + 2];   /* O (0..4095) by T */
    uint16_t degamma[4096 + 2]; /* D (0..4095) by O' */
    /* Working space of prepare. */
    uint16_t sat[4096];   /* s by PQ code P */
    uint16_t gain[65536]; /* gain by L */
    int16_t last[65536];  /* last point at each input position */
};

/* The saturation step on the codes of one pixel: O' from O, the weights' sum and s. */
enum {
    TAVREL_DISPLAY_WR = 2627,
    TAVREL_DISPLAY_WG = 6780,
    TAVREL_DISPLAY_WB = 593,
    TAVREL_DISPLAY_WSUM = 10000,
};

typedef void (*TavrelDisplayRowFn)(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                                   size_t width);

/* The reference: one row of pixels, portable C. */
void tavrel_display_row_scalar(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                               size_t width);

#if defined(__x86_64__) || defined(__i386__)
#define TAVREL_DISPLAY_X86 1
void tavrel_display_row_sse41(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                              size_t width);
void tavrel_display_row_avx2(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                             size_t width);
#endif

#endif
