/* The pixel loop with SSE4.1: the blocks and stages of the AVX2 version (see there for why the
 * arithmetic is exact), four lanes wide, doubles two lanes wide. */
#include "display_internal.h"

#ifdef TAVREL_DISPLAY_X86
#include <immintrin.h>

/* Turns a row of interleaved 10-bit codes into panel codes by alternating scalar table look-ups
   with vector arithmetic. The row function cuts the row into blocks; each block goes through local
   per-channel arrays, from input code to E, gain, T and then the output table, with a detour
   through O and O' when a pixel needs saturation. The tables are only read, so nothing carries
   over between blocks. The target attribute lets these functions use SSE4.1 whatever the build's
   baseline, so the processor must support it before the row function is called. */
#define TAVREL_SSE41 __attribute__((target("sse4.1")))

enum { kBlock = TAVREL_DISPLAY_BLOCK };

/* Rounds halves up: e = 3 with a gain of 1.5 (393216) has gh = 384 and gl = 0, so low is 128 and
   (1152 + 128) >> 8 gives 5. */
TAVREL_SSE41 static inline __m128i Apply(__m128i e, __m128i gh, __m128i gl) {
    const __m128i low =
        _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(e, gl), _mm_set1_epi32(1 << 17)), 10);
    const __m128i v = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(e, gh), low), 8);
    /* The cap keeps T a valid index into the 65536-entry tables. */
    return _mm_min_epu32(v, _mm_set1_epi32(65535));
}

/* clamp(round((a + b o) / den), 0, 4095) on two lanes (o in the low two lanes). */
TAVREL_SSE41 static inline __m128i Saturate2(__m128d a, __m128d b, __m128i o) {
    const __m128d den = _mm_set1_pd(TAVREL_DISPLAY_SAT_DEN);
    const __m128d num = _mm_add_pd(_mm_add_pd(a, _mm_mul_pd(b, _mm_cvtepi32_pd(o))),
                                   _mm_set1_pd(TAVREL_DISPLAY_SAT_HALF));
    /* The rounded reciprocal can put an exact multiple of den just below its integer, so floor may
       be one off; r then equals den and the next step adds the one back. */
    __m128d q = _mm_floor_pd(_mm_mul_pd(num, _mm_set1_pd(1.0 / TAVREL_DISPLAY_SAT_DEN)));
    const __m128d r = _mm_sub_pd(num, _mm_mul_pd(q, den));
    const __m128d one = _mm_set1_pd(1.0);
    q = _mm_add_pd(q, _mm_and_pd(_mm_cmpge_pd(r, den), one));
    q = _mm_sub_pd(q, _mm_and_pd(_mm_cmplt_pd(r, _mm_setzero_pd()), one));
    /* With s above 1 the sum can be negative or too large; the clamp keeps O' within the degamma
       table. */
    q = _mm_min_pd(_mm_max_pd(q, _mm_setzero_pd()), _mm_set1_pd(4095.0));
    return _mm_cvttpd_epi32(q);
}

/* O' for the three channels of two pixels from their O and s. */
TAVREL_SSE41 static inline void Saturate(const uint32_t* o0, const uint32_t* o1, const uint32_t* o2,
                                         const uint32_t* s, uint32_t* p0, uint32_t* p1,
                                         uint32_t* p2) {
    const __m128i r = _mm_loadl_epi64((const __m128i*)(const void*)o0);
    const __m128i g = _mm_loadl_epi64((const __m128i*)(const void*)o1);
    const __m128i b = _mm_loadl_epi64((const __m128i*)(const void*)o2);
    const __m128i sat = _mm_loadl_epi64((const __m128i*)(const void*)s);
    /* The weights add up to 10000, so yn is at most 40950000 and fits a signed lane. A grey pixel
       has yn = 10000 o and keeps its O whatever s is. */
    const __m128i yn =
        _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(r, _mm_set1_epi32(TAVREL_DISPLAY_WR)),
                                    _mm_mullo_epi32(g, _mm_set1_epi32(TAVREL_DISPLAY_WG))),
                      _mm_mullo_epi32(b, _mm_set1_epi32(TAVREL_DISPLAY_WB)));
    const __m128d satD = _mm_cvtepi32_pd(sat);
    const __m128d a =
        _mm_mul_pd(_mm_sub_pd(_mm_set1_pd(TAVREL_DISPLAY_SAT_ONE), satD), _mm_cvtepi32_pd(yn));
    const __m128d bb = _mm_mul_pd(satD, _mm_set1_pd(TAVREL_DISPLAY_WSUM));
    _mm_storel_epi64((__m128i*)(void*)p0, Saturate2(a, bb, r));
    _mm_storel_epi64((__m128i*)(void*)p1, Saturate2(a, bb, g));
    _mm_storel_epi64((__m128i*)(void*)p2, Saturate2(a, bb, b));
}

/* n must be a multiple of 4, at most kBlock: the loops load whole vectors, and only the first n
   entries of each array are filled. */
TAVREL_SSE41 static void Block(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                               int n) {
    uint32_t e[3][kBlock], l[kBlock], s[kBlock], tt[3][kBlock];
    uint32_t gain[kBlock];
    tavrel_display_stage_eotf(t, src, e, n);
    for (int j = 0; j < n; j += 4) {
        const __m128i r = _mm_loadu_si128((const __m128i*)(const void*)&e[0][j]);
        const __m128i g = _mm_loadu_si128((const __m128i*)(const void*)&e[1][j]);
        const __m128i b = _mm_loadu_si128((const __m128i*)(const void*)&e[2][j]);
        /* One gain, looked up by the largest channel, serves all three. */
        _mm_storeu_si128((__m128i*)(void*)&l[j], _mm_max_epu32(r, _mm_max_epu32(g, b)));
    }
    const uint32_t plain = tavrel_display_stage_gain(t, l, gain, s, n);
    for (int j = 0; j < n; j += 4) {
        const __m128i g = _mm_loadu_si128((const __m128i*)(const void*)&gain[j]);
        const __m128i gh = _mm_srli_epi32(g, 10);
        const __m128i gl = _mm_and_si128(g, _mm_set1_epi32(1023));
        for (int c = 0; c < 3; ++c) {
            const __m128i ec = _mm_loadu_si128((const __m128i*)(const void*)&e[c][j]);
            _mm_storeu_si128((__m128i*)(void*)&tt[c][j], Apply(ec, gh, gl));
        }
    }
    /* A single pixel with another s sends the whole block the long way, where pixels with s = 1
       still get O' = O. */
    if (plain) {
        tavrel_display_stage_store(t->panel, tt, dst, n);
        return;
    }
    uint32_t o[3][kBlock];
    tavrel_display_stage_oetf(t, tt, o, n);
    uint32_t* p = &tt[0][0]; /* O' replaces T */
    for (int j = 0; j < n; j += 2) {
        Saturate(&o[0][j], &o[1][j], &o[2][j], &s[j], &p[j], &p[kBlock + j], &p[2 * kBlock + j]);
    }
    tavrel_display_stage_store(t->degamma, tt, dst, n);
}

TAVREL_SSE41 void tavrel_display_row_sse41(const TavrelDisplayTables* t, const uint16_t* src,
                                           uint16_t* dst, size_t width) {
    size_t i = 0;
    for (; i + kBlock <= width; i += kBlock) {
        Block(t, src + 3 * i, dst + 3 * i, kBlock);
    }
    /* A width of 71 gives one block of 64, a block of 4 and 3 pixels for the scalar row. */
    const int rest = (int)((width - i) & ~(size_t)3);
    if (rest > 0) {
        Block(t, src + 3 * i, dst + 3 * i, rest);
        i += (size_t)rest;
    }
    tavrel_display_row_scalar(t, src + 3 * i, dst + 3 * i, width - i);
}

#endif
