/* The pixel loop with AVX2, in blocks of pixels and stage by stage, so that the table look-ups of
 * many pixels are in flight at once: the look-ups run as plain loads (gathers are slower than
 * loads on some processors), the arithmetic runs eight lanes wide.
 *
 * The gain step splits the gain into its high and low bits so that every product fits 32 bits.
 * The saturation step runs in double precision: every product and sum there is an integer below
 * 2^53 and so exact, and the quotient by the denominator, taken with the reciprocal, is set
 * right by its remainder, which is exact too. Both give the reference's integers bit for bit. */
#include "display_internal.h"

#ifdef TAVREL_DISPLAY_X86
#include <immintrin.h>

#define TAVREL_AVX2 __attribute__((target("avx2")))

enum { kBlock = TAVREL_DISPLAY_BLOCK };

/* min(65535, round(e gain / 2^18)) = min(65535, (e gh + ((e gl + 2^17) >> 10)) >> 8) with
 * gh = gain >> 10, gl = gain & 1023; e gh < 2^30. */
TAVREL_AVX2 static inline __m256i Apply(__m256i e, __m256i gh, __m256i gl) {
    const __m256i low = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(e, gl), _mm256_set1_epi32(1 << 17)), 10);
    const __m256i v = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(e, gh), low), 8);
    return _mm256_min_epu32(v, _mm256_set1_epi32(65535));
}

/* clamp(round((a + b o) / den), 0, 4095) on four lanes, a and b exact doubles. */
TAVREL_AVX2 static inline __m128i Saturate4(__m256d a, __m256d b, __m128i o) {
    const __m256d den = _mm256_set1_pd(TAVREL_DISPLAY_SAT_DEN);
    const __m256d num = _mm256_add_pd(_mm256_add_pd(a, _mm256_mul_pd(b, _mm256_cvtepi32_pd(o))),
                                      _mm256_set1_pd(TAVREL_DISPLAY_SAT_HALF));
    __m256d q = _mm256_floor_pd(_mm256_mul_pd(num, _mm256_set1_pd(1.0 / TAVREL_DISPLAY_SAT_DEN)));
    const __m256d r = _mm256_sub_pd(num, _mm256_mul_pd(q, den));
    const __m256d one = _mm256_set1_pd(1.0);
    q = _mm256_add_pd(q, _mm256_and_pd(_mm256_cmp_pd(r, den, _CMP_GE_OQ), one));
    q = _mm256_sub_pd(q, _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ), one));
    q = _mm256_min_pd(_mm256_max_pd(q, _mm256_setzero_pd()), _mm256_set1_pd(4095.0));
    return _mm256_cvttpd_epi32(q);
}

/* O' for the three channels of four pixels from their O and s. */
TAVREL_AVX2 static inline void Saturate(const uint32_t* o0, const uint32_t* o1, const uint32_t* o2,
                                        const uint32_t* s, uint32_t* p0, uint32_t* p1,
                                        uint32_t* p2) {
    const __m128i r = _mm_loadu_si128((const __m128i*)(const void*)o0);
    const __m128i g = _mm_loadu_si128((const __m128i*)(const void*)o1);
    const __m128i b = _mm_loadu_si128((const __m128i*)(const void*)o2);
    const __m128i sat = _mm_loadu_si128((const __m128i*)(const void*)s);
    const __m128i yn =
        _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(r, _mm_set1_epi32(TAVREL_DISPLAY_WR)),
                                    _mm_mullo_epi32(g, _mm_set1_epi32(TAVREL_DISPLAY_WG))),
                      _mm_mullo_epi32(b, _mm_set1_epi32(TAVREL_DISPLAY_WB)));
    const __m256d satD = _mm256_cvtepi32_pd(sat);
    const __m256d a = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(TAVREL_DISPLAY_SAT_ONE), satD),
                                    _mm256_cvtepi32_pd(yn));
    const __m256d bb = _mm256_mul_pd(satD, _mm256_set1_pd(TAVREL_DISPLAY_WSUM));
    _mm_storeu_si128((__m128i*)(void*)p0, Saturate4(a, bb, r));
    _mm_storeu_si128((__m128i*)(void*)p1, Saturate4(a, bb, g));
    _mm_storeu_si128((__m128i*)(void*)p2, Saturate4(a, bb, b));
}

TAVREL_AVX2 static void Block(const TavrelDisplayTables* t, const uint16_t* src, uint16_t* dst,
                              int n) {
    uint32_t e[3][kBlock], l[kBlock], s[kBlock], tt[3][kBlock];
    uint32_t gain[kBlock];
    tavrel_display_stage_eotf(t, src, e, n);
    for (int j = 0; j < n; j += 8) {
        const __m256i r = _mm256_loadu_si256((const __m256i*)(const void*)&e[0][j]);
        const __m256i g = _mm256_loadu_si256((const __m256i*)(const void*)&e[1][j]);
        const __m256i b = _mm256_loadu_si256((const __m256i*)(const void*)&e[2][j]);
        _mm256_storeu_si256((__m256i*)(void*)&l[j], _mm256_max_epu32(r, _mm256_max_epu32(g, b)));
    }
    const uint32_t plain = tavrel_display_stage_gain(t, l, gain, s, n);
    for (int j = 0; j < n; j += 8) {
        const __m256i g = _mm256_loadu_si256((const __m256i*)(const void*)&gain[j]);
        const __m256i gh = _mm256_srli_epi32(g, 10);
        const __m256i gl = _mm256_and_si256(g, _mm256_set1_epi32(1023));
        for (int c = 0; c < 3; ++c) {
            const __m256i ec = _mm256_loadu_si256((const __m256i*)(const void*)&e[c][j]);
            _mm256_storeu_si256((__m256i*)(void*)&tt[c][j], Apply(ec, gh, gl));
        }
    }
    if (plain) {
        /* s is 1 throughout: O' = O. */
        tavrel_display_stage_store(t->panel, tt, dst, n);
        return;
    }
    uint32_t o[3][kBlock];
    tavrel_display_stage_oetf(t, tt, o, n);
    uint32_t* p = &tt[0][0]; /* O' replaces T */
    for (int j = 0; j < n; j += 4) {
        Saturate(&o[0][j], &o[1][j], &o[2][j], &s[j], &p[j], &p[kBlock + j], &p[2 * kBlock + j]);
    }
    tavrel_display_stage_store(t->degamma, tt, dst, n);
}

TAVREL_AVX2 void tavrel_display_row_avx2(const TavrelDisplayTables* t, const uint16_t* src,
                                         uint16_t* dst, size_t width) {
    size_t i = 0;
    for (; i + kBlock <= width; i += kBlock) {
        Block(t, src + 3 * i, dst + 3 * i, kBlock);
    }
    const int rest = (int)((width - i) & ~(size_t)7);
    if (rest > 0) {
        Block(t, src + 3 * i, dst + 3 * i, rest);
        i += (size_t)rest;
    }
    tavrel_display_row_scalar(t, src + 3 * i, dst + 3 * i, width - i);
}

#endif
