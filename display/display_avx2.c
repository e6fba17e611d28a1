/* The pixel loop with AVX2: eight pixels at a time, table look-ups by gather, the saturation step
 * in double precision. The doubles hold every product exactly (below 2^53), and a correctly
 * rounded quotient of an integer by 10240000 that is below 2^23 never crosses an integer it does
 * not equal, so flooring it gives the reference's integer result. */
#include "display_internal.h"

#ifdef TAVREL_DISPLAY_X86
#include <immintrin.h>

#define TAVREL_AVX2 __attribute__((target("avx2")))

/* 16-bit table entries at 32-bit indices (each table has a spare element at its end). */
TAVREL_AVX2 static inline __m256i Look16(const uint16_t* table, __m256i index) {
    const __m256i v = _mm256_i32gather_epi32((const int*)(const void*)table, index, 2);
    return _mm256_and_si256(v, _mm256_set1_epi32(0xffff));
}

TAVREL_AVX2 static inline __m256i Apply(__m256i e, __m256i gain) {
    const __m256i v = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(e, gain), _mm256_set1_epi32(512)), 10);
    return _mm256_min_epu32(v, _mm256_set1_epi32(65535));
}

/* round((1024 yn + s (10000 o - yn)) / 10240000), halves up, on four lanes. */
TAVREL_AVX2 static inline __m128i Saturate4(__m128i o, __m128i yn, __m128i s) {
    const __m128i d = _mm_sub_epi32(_mm_mullo_epi32(o, _mm_set1_epi32(TAVREL_DISPLAY_WSUM)), yn);
    const __m256d num =
        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(yn), _mm256_set1_pd(1024.0)),
                      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(s), _mm256_cvtepi32_pd(d)),
                                    _mm256_set1_pd(5120000.0)));
    const __m256d q = _mm256_floor_pd(_mm256_div_pd(num, _mm256_set1_pd(10240000.0)));
    return _mm256_cvttpd_epi32(q);
}

TAVREL_AVX2 static inline __m256i Saturate(__m256i o, __m256i yn, __m256i s) {
    const __m128i lo =
        Saturate4(_mm256_castsi256_si128(o), _mm256_castsi256_si128(yn), _mm256_castsi256_si128(s));
    const __m128i hi = Saturate4(_mm256_extracti128_si256(o, 1), _mm256_extracti128_si256(yn, 1),
                                 _mm256_extracti128_si256(s, 1));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(4095));
}

TAVREL_AVX2 void tavrel_display_row_avx2(const TavrelDisplayTables* t, const uint16_t* src,
                                         uint16_t* dst, size_t width) {
    const __m256i lanes = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    const __m256i maxCode = _mm256_set1_epi32(1023);
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    size_t i = 0;
    /* A 32-bit gather at the last blue sample reads one element beyond it: the loop stops while
     * a pixel is left, and the scalar loop finishes the row. */
    for (; i + 8 < width; i += 8) {
        const uint16_t* p = src + 3 * i;
        const __m256i cr = _mm256_min_epu32(Look16(p, lanes), maxCode);
        const __m256i cg = _mm256_min_epu32(Look16(p + 1, lanes), maxCode);
        const __m256i cb = _mm256_min_epu32(Look16(p + 2, lanes), maxCode);
        const __m256i er = Look16(t->eotf, cr);
        const __m256i eg = Look16(t->eotf, cg);
        const __m256i eb = Look16(t->eotf, cb);
        const __m256i l = _mm256_max_epu32(er, _mm256_max_epu32(eg, eb));
        const __m256i gs = _mm256_i32gather_epi32((const int*)(const void*)t->gain_sat, l, 4);
        const __m256i gain = _mm256_and_si256(gs, low16);
        const __m256i s = _mm256_srli_epi32(gs, 16);
        const __m256i or_ = Look16(t->oetf, Apply(er, gain));
        const __m256i og = Look16(t->oetf, Apply(eg, gain));
        const __m256i ob = Look16(t->oetf, Apply(eb, gain));
        const __m256i yn = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(or_, _mm256_set1_epi32(TAVREL_DISPLAY_WR)),
                             _mm256_mullo_epi32(og, _mm256_set1_epi32(TAVREL_DISPLAY_WG))),
            _mm256_mullo_epi32(ob, _mm256_set1_epi32(TAVREL_DISPLAY_WB)));
        const __m256i dr = Look16(t->degamma, Saturate(or_, yn, s));
        const __m256i dg = Look16(t->degamma, Saturate(og, yn, s));
        const __m256i db = Look16(t->degamma, Saturate(ob, yn, s));
        /* Interleave the three channels into the row. */
        uint32_t r[8], g[8], b[8];
        _mm256_storeu_si256((__m256i*)(void*)r, dr);
        _mm256_storeu_si256((__m256i*)(void*)g, dg);
        _mm256_storeu_si256((__m256i*)(void*)b, db);
        uint16_t* q = dst + 3 * i;
        for (int j = 0; j < 8; ++j) {
            q[3 * j] = (uint16_t)r[j];
            q[3 * j + 1] = (uint16_t)g[j];
            q[3 * j + 2] = (uint16_t)b[j];
        }
    }
    tavrel_display_row_scalar(t, src + 3 * i, dst + 3 * i, width - i);
}

#endif
