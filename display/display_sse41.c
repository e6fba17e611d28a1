/* The pixel loop with SSE4.1: four pixels at a time, table look-ups one by one, the arithmetic in
 * vectors; the saturation step in double precision, exact as in the AVX2 version. */
#include "display_internal.h"

#ifdef TAVREL_DISPLAY_X86
#include <immintrin.h>

#define TAVREL_SSE41 __attribute__((target("sse4.1")))

TAVREL_SSE41 static inline __m128i Look16(const uint16_t* table, __m128i index) {
    uint32_t i[4];
    _mm_storeu_si128((__m128i*)(void*)i, index);
    return _mm_setr_epi32(table[i[0]], table[i[1]], table[i[2]], table[i[3]]);
}

TAVREL_SSE41 static inline __m128i Apply(__m128i e, __m128i gain) {
    const __m128i v =
        _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(e, gain), _mm_set1_epi32(512)), 10);
    return _mm_min_epu32(v, _mm_set1_epi32(65535));
}

/* round((1024 yn + s (10000 o - yn)) / 10240000), halves up, on two lanes. */
TAVREL_SSE41 static inline __m128d Saturate2(__m128i o, __m128i yn, __m128i s) {
    const __m128d d = _mm_sub_pd(_mm_mul_pd(_mm_cvtepi32_pd(o), _mm_set1_pd(TAVREL_DISPLAY_WSUM)),
                                 _mm_cvtepi32_pd(yn));
    const __m128d num =
        _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(yn), _mm_set1_pd(1024.0)),
                   _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(s), d), _mm_set1_pd(5120000.0)));
    return _mm_floor_pd(_mm_div_pd(num, _mm_set1_pd(10240000.0)));
}

TAVREL_SSE41 static inline __m128i Saturate(__m128i o, __m128i yn, __m128i s) {
    const __m128i lo = _mm_cvttpd_epi32(Saturate2(o, yn, s));
    const __m128i hi = _mm_cvttpd_epi32(
        Saturate2(_mm_srli_si128(o, 8), _mm_srli_si128(yn, 8), _mm_srli_si128(s, 8)));
    const __m128i v = _mm_unpacklo_epi64(lo, hi);
    return _mm_min_epi32(_mm_max_epi32(v, _mm_setzero_si128()), _mm_set1_epi32(4095));
}

TAVREL_SSE41 void tavrel_display_row_sse41(const TavrelDisplayTables* t, const uint16_t* src,
                                           uint16_t* dst, size_t width) {
    const __m128i low16 = _mm_set1_epi32(0xffff);
    size_t i = 0;
    for (; i + 4 <= width; i += 4) {
        const uint16_t* p = src + 3 * i;
        uint32_t c[12];
        for (int j = 0; j < 12; ++j) {
            c[j] = p[j] > 1023 ? 1023 : p[j];
        }
        const __m128i er =
            _mm_setr_epi32(t->eotf[c[0]], t->eotf[c[3]], t->eotf[c[6]], t->eotf[c[9]]);
        const __m128i eg =
            _mm_setr_epi32(t->eotf[c[1]], t->eotf[c[4]], t->eotf[c[7]], t->eotf[c[10]]);
        const __m128i eb =
            _mm_setr_epi32(t->eotf[c[2]], t->eotf[c[5]], t->eotf[c[8]], t->eotf[c[11]]);
        const __m128i l = _mm_max_epu32(er, _mm_max_epu32(eg, eb));
        uint32_t li[4];
        _mm_storeu_si128((__m128i*)(void*)li, l);
        const __m128i gs = _mm_setr_epi32((int)t->gain_sat[li[0]], (int)t->gain_sat[li[1]],
                                          (int)t->gain_sat[li[2]], (int)t->gain_sat[li[3]]);
        const __m128i gain = _mm_and_si128(gs, low16);
        const __m128i s = _mm_srli_epi32(gs, 16);
        const __m128i or_ = Look16(t->oetf, Apply(er, gain));
        const __m128i og = Look16(t->oetf, Apply(eg, gain));
        const __m128i ob = Look16(t->oetf, Apply(eb, gain));
        const __m128i yn =
            _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(or_, _mm_set1_epi32(TAVREL_DISPLAY_WR)),
                                        _mm_mullo_epi32(og, _mm_set1_epi32(TAVREL_DISPLAY_WG))),
                          _mm_mullo_epi32(ob, _mm_set1_epi32(TAVREL_DISPLAY_WB)));
        uint32_t r[4], g[4], b[4];
        _mm_storeu_si128((__m128i*)(void*)r, Saturate(or_, yn, s));
        _mm_storeu_si128((__m128i*)(void*)g, Saturate(og, yn, s));
        _mm_storeu_si128((__m128i*)(void*)b, Saturate(ob, yn, s));
        uint16_t* q = dst + 3 * i;
        for (int j = 0; j < 4; ++j) {
            q[3 * j] = t->degamma[r[j]];
            q[3 * j + 1] = t->degamma[g[j]];
            q[3 * j + 2] = t->degamma[b[j]];
        }
    }
    tavrel_display_row_scalar(t, src + 3 * i, dst + 3 * i, width - i);
}

#endif
