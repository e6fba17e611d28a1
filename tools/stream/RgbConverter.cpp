#include "stream/RgbConverter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace tool {
namespace {

constexpr int kFraction = 48;       // fractional bits of the terms
constexpr int64_t kBias = 4096;     // added to every sum: |R'|, |G'|, |B'| stay below 4096
constexpr int kQuickFraction = 18;  // fractional bits of the quick terms of 10-bit samples

// ceil(num * 2^48 / den), den > 0.
int64_t Fixed(__int128 num, __int128 den) {
    const __int128 n = num * (static_cast<__int128>(1) << kFraction);
    __int128 q = n / den;
    if (n % den != 0 && n > 0) {
        ++q;
    }
    return static_cast<int64_t>(q);
}

// floor(num * 2^18 / den), den > 0.
int32_t Quick(__int128 num, __int128 den) {
    const __int128 n = num * (static_cast<__int128>(1) << kQuickFraction);
    __int128 q = n / den;
    if (n % den != 0 && n < 0) {
        --q;
    }
    return static_cast<int32_t>(q);
}

// The code of a biased sum in units of 2^-48 that carries the half of the rounding: the floor,
// less the bias, clamped to 0..1023 (integer clamps, which compile without branches).
inline uint16_t Code(int64_t sum) {
    int i = static_cast<int>(static_cast<uint64_t>(sum) >> kFraction) - static_cast<int>(kBias);
    i = i < 0 ? 0 : i;
    i = i > 1023 ? 1023 : i;
    return static_cast<uint16_t>(i);
}

// Four entries of a 32-bit table at the four 10-bit codes from `at`, and eight at eight codes
// (loaded one by one: on some processors a gather instruction is slower than scalar loads).
__attribute__((target("avx2"))) inline __m128i Load4(const int32_t* table, const uint16_t* at) {
    return _mm_setr_epi32(table[at[0] & 1023], table[at[1] & 1023], table[at[2] & 1023],
                          table[at[3] & 1023]);
}
__attribute__((target("avx2"))) inline __m256i Load8(const int32_t* table, const uint16_t* at) {
    return _mm256_setr_epi32(table[at[0] & 1023], table[at[1] & 1023], table[at[2] & 1023],
                             table[at[3] & 1023], table[at[4] & 1023], table[at[5] & 1023],
                             table[at[6] & 1023], table[at[7] & 1023]);
}

// Eight R, G and B codes as 24 interleaved words R G B R G B ... at `out`.
__attribute__((target("avx2"))) inline void Interleave(__m128i r, __m128i g, __m128i b,
                                                       uint16_t* out) {
    const __m128i o0 = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(r, _mm_setr_epi8(0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1,
                                                       4, 5, -1, -1)),
                     _mm_shuffle_epi8(g, _mm_setr_epi8(-1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1,
                                                       -1, -1, 4, 5))),
        _mm_shuffle_epi8(
            b, _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1)));
    const __m128i o1 = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(r, _mm_setr_epi8(-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1,
                                                       -1, -1, 10, 11)),
                     _mm_shuffle_epi8(g, _mm_setr_epi8(-1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9,
                                                       -1, -1, -1, -1))),
        _mm_shuffle_epi8(b,
                         _mm_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1)));
    const __m128i o2 = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(r, _mm_setr_epi8(-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14,
                                                       15, -1, -1, -1, -1)),
                     _mm_shuffle_epi8(g, _mm_setr_epi8(10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1,
                                                       -1, 14, 15, -1, -1))),
        _mm_shuffle_epi8(
            b, _mm_setr_epi8(-1, -1, 10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), o2);
}

// Eight pixels of a 10-bit 4:2:0 row at a time with AVX2, from the quick tables: each term
// rounded down to units of 2^-18 (the luma term carrying the half of the rounding), so a sum S
// lies at most 3 units below the exact value plus one half, X. Its floor is that of X unless X
// lies within 3 units above a code, where S's fraction is within 3 units of 0; those eight
// pixels (rare, and the exact halves among them) are done again with the exact terms. The three
// channels are interleaved by byte shuffles. Returns the pixels done (a multiple of 8).
__attribute__((target("avx2"))) int Row420Avx2(const uint16_t* ys, const uint16_t* cbs,
                                               const uint16_t* crs, int w, const int32_t* quick,
                                               const int64_t* const exact[5], uint16_t* out) {
    const int32_t* luma = quick;
    const int32_t* crToR = quick + 1024;
    const int32_t* cbToG = quick + 2048;
    const int32_t* crToG = quick + 3072;
    const int32_t* cbToB = quick + 4096;
    const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i fraction = _mm256_set1_epi32((1 << kQuickFraction) - 1);
    const __m256i six = _mm256_set1_epi32(6);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(1023);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i l = Load8(luma, ys + x);
        const uint16_t* cb = cbs + x / 2;
        const uint16_t* cr = crs + x / 2;
        const __m128i terms[3] = {
            Load4(crToR, cr), _mm_add_epi32(Load4(cbToG, cb), Load4(crToG, cr)), Load4(cbToB, cb)};
        __m256i near = zero;
        __m128i codes[3];
        for (int c = 0; c < 3; ++c) {
            // Each chroma term serves two pixels.
            const __m256i t = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(terms[c]), pairs);
            const __m256i sum = _mm256_add_epi32(l, t);
            near = _mm256_or_si256(
                near,
                _mm256_cmpgt_epi32(six, _mm256_and_si256(_mm256_add_epi32(sum, three), fraction)));
            __m256i v = _mm256_srai_epi32(sum, kQuickFraction);
            v = _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
            codes[c] = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        }
        uint16_t* o = out + 3 * x;
        if (_mm256_testz_si256(near, near) == 0) {
            for (int k = 0; k < 8; ++k) {
                const unsigned b = cb[k / 2] & 1023;
                const unsigned r = cr[k / 2] & 1023;
                const int64_t y = exact[0][ys[x + k] & 1023];
                o[3 * k] = Code(y + exact[1][r]);
                o[3 * k + 1] = Code(y + (exact[2][b] + exact[3][r]));
                o[3 * k + 2] = Code(y + exact[4][b]);
            }
            continue;
        }
        Interleave(codes[0], codes[1], codes[2], o);
    }
    return x;
}

}  // namespace

RgbConverter::RgbConverter(const Conversion& c)
    : depth_(c.bitDepth), avx2_(__builtin_cpu_supports("avx2") != 0) {
    const int codes = 1 << depth_;
    // The luma coefficients in units of 1/10000 (those of BT.2020, BT.709 and BT.601 are exact).
    const int64_t k = 10000;
    const int64_t kr = std::llround(c.kr * k);
    const int64_t kb = std::llround(c.kb * k);
    const int64_t kg = k - kr - kb;
    // Full range: l = 1023 Y / m, chroma (C - h) / m at the picture's depth. Limited range: the
    // 10-bit code (shifted) with l = 1023 (Y - 64) / 876, chroma (C - 512) / 896.
    const int64_t m = c.fullRange ? codes - 1 : 896;
    const int64_t h = c.fullRange ? codes / 2 : 512;
    const int shift = depth_ - 10;
    luma_.resize(static_cast<size_t>(codes));
    crToR_.resize(luma_.size());
    cbToG_.resize(luma_.size());
    crToG_.resize(luma_.size());
    cbToB_.resize(luma_.size());
    if (depth_ == 10) {
        quick_.resize(5 * 1024);
    }
    const int64_t offset = (kBias << kFraction) + (int64_t{1} << (kFraction - 1));
    for (int code = 0; code < codes; ++code) {
        int64_t v = code;
        if (!c.fullRange && shift != 0) {
            v = shift > 0 ? (code + (1 << (shift - 1))) >> shift : code << -shift;
            v = std::min<int64_t>(v, 1023);
        }
        const size_t i = static_cast<size_t>(code);
        luma_[i] = offset + (c.fullRange ? Fixed(1023 * v, m) : Fixed(1023 * (v - 64), 876));
        const __int128 cn = v - h;
        crToR_[i] = Fixed(2046 * (k - kr) * cn, k * m);
        cbToB_[i] = Fixed(2046 * (k - kb) * cn, k * m);
        cbToG_[i] = Fixed(-2046 * kb * (k - kb) * cn, k * kg * m);
        crToG_[i] = Fixed(-2046 * kr * (k - kr) * cn, k * kg * m);
        if (depth_ == 10) {
            int32_t* q = quick_.data() + i;
            q[0] = (1 << (kQuickFraction - 1)) +
                   (c.fullRange ? Quick(1023 * v, m) : Quick(1023 * (v - 64), 876));
            q[1024] = Quick(2046 * (k - kr) * cn, k * m);
            q[2048] = Quick(-2046 * kb * (k - kb) * cn, k * kg * m);
            q[3072] = Quick(-2046 * kr * (k - kr) * cn, k * kg * m);
            q[4096] = Quick(2046 * (k - kb) * cn, k * m);
        }
    }
}

template <typename Sample>
void RgbConverter::ConvertRows(const Picture& p, int y0, int y1, uint16_t* dst,
                               size_t stride) const {
    const unsigned mask = static_cast<unsigned>(luma_.size() - 1);  // a sample above the depth
    const int64_t* luma = luma_.data();
    const int64_t* crToR = crToR_.data();
    const int64_t* cbToG = cbToG_.data();
    const int64_t* crToG = crToG_.data();
    const int64_t* cbToB = cbToB_.data();
    const int cw = p.log2ChromaWidth;
    const int w = p.width;
    const int chromaWidth = (w + (1 << cw) - 1) >> cw;
    for (int y = y0; y < y1; ++y) {
        const auto* ys =
            reinterpret_cast<const Sample*>(p.plane[0] + static_cast<ptrdiff_t>(y) * p.stride[0]);
        const int cy = y >> p.log2ChromaHeight;
        const auto* cbs =
            reinterpret_cast<const Sample*>(p.plane[1] + static_cast<ptrdiff_t>(cy) * p.stride[1]);
        const auto* crs =
            reinterpret_cast<const Sample*>(p.plane[2] + static_cast<ptrdiff_t>(cy) * p.stride[2]);
        uint16_t* out = dst + static_cast<size_t>(y - y0) * stride;
        if (cw == 1) {
            // Two pixels per chroma sample, the common case, without the inner loop; 10-bit rows
            // eight pixels at a time where the processor has AVX2.
            int done = 0;
            if (avx2_ && sizeof(Sample) == 2 && depth_ == 10) {
                const int64_t* const exact[5] = {luma, crToR, cbToG, crToG, cbToB};
                done = Row420Avx2(
                    reinterpret_cast<const uint16_t*>(ys), reinterpret_cast<const uint16_t*>(cbs),
                    reinterpret_cast<const uint16_t*>(crs), w, quick_.data(), exact, out);
            }
            const int pairs = w >> 1;
            for (int cx = done >> 1; cx < pairs; ++cx) {
                const unsigned cb = cbs[cx] & mask;
                const unsigned cr = crs[cx] & mask;
                const int64_t r = crToR[cr];
                const int64_t g = cbToG[cb] + crToG[cr];
                const int64_t b = cbToB[cb];
                const int64_t l0 = luma[ys[2 * cx] & mask];
                const int64_t l1 = luma[ys[2 * cx + 1] & mask];
                uint16_t* o = out + 6 * cx;
                o[0] = Code(l0 + r);
                o[1] = Code(l0 + g);
                o[2] = Code(l0 + b);
                o[3] = Code(l1 + r);
                o[4] = Code(l1 + g);
                o[5] = Code(l1 + b);
            }
            if ((w & 1) != 0) {
                const int x = w - 1;
                const unsigned cb = cbs[x >> 1] & mask;
                const unsigned cr = crs[x >> 1] & mask;
                const int64_t l = luma[ys[x] & mask];
                out[3 * x] = Code(l + crToR[cr]);
                out[3 * x + 1] = Code(l + (cbToG[cb] + crToG[cr]));
                out[3 * x + 2] = Code(l + cbToB[cb]);
            }
            continue;
        }
        for (int cx = 0; cx < chromaWidth; ++cx) {
            const unsigned cb = cbs[cx] & mask;
            const unsigned cr = crs[cx] & mask;
            const int64_t r = crToR[cr];
            const int64_t g = cbToG[cb] + crToG[cr];
            const int64_t b = cbToB[cb];
            const int x1 = std::min(w, (cx + 1) << cw);
            for (int x = cx << cw; x < x1; ++x) {
                const int64_t l = luma[ys[x] & mask];
                out[3 * x] = Code(l + r);
                out[3 * x + 1] = Code(l + g);
                out[3 * x + 2] = Code(l + b);
            }
        }
    }
}

void RgbConverter::Convert(const Picture& p, int y0, int y1, uint16_t* dst, size_t stride) const {
    if (p.bitDepth <= 8) {
        ConvertRows<uint8_t>(p, y0, y1, dst, stride);
    } else {
        ConvertRows<uint16_t>(p, y0, y1, dst, stride);
    }
}

}  // namespace tool
