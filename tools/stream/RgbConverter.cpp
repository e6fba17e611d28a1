#include "stream/RgbConverter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace tool {
namespace {

constexpr int kFraction = 48;    // fractional bits of the terms
constexpr int64_t kBias = 4096;  // added to every sum: |R'|, |G'|, |B'| stay below 4096

// ceil(num * 2^48 / den), den > 0.
int64_t Fixed(__int128 num, __int128 den) {
    const __int128 n = num * (static_cast<__int128>(1) << kFraction);
    __int128 q = n / den;
    if (n % den != 0 && n > 0) {
        ++q;
    }
    return static_cast<int64_t>(q);
}

// The code of a biased sum in units of 2^-48 that carries the half of the rounding: the floor,
// less the bias, clamped to 0..1023 (integer clamps, which compile without branches).
inline uint16_t Code(int64_t sum) {
    int i = static_cast<int>(static_cast<uint64_t>(sum) >> kFraction) - static_cast<int>(kBias);
    i = i < 0 ? 0 : i;
    i = i > 1023 ? 1023 : i;
    return static_cast<uint16_t>(i);
}

// Four terms of `table` at the four 10-bit codes from `at` (loaded one by one: on some
// processors a gather instruction is slower than four loads).
__attribute__((target("avx2"))) inline __m256i Load4(const int64_t* table, const uint16_t* at) {
    return _mm256_set_epi64x(table[at[3] & 1023], table[at[2] & 1023], table[at[1] & 1023],
                             table[at[0] & 1023]);
}

// The eight codes of two vectors of four sums, as Code() gives them, in eight 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i Codes8(__m256i s0, __m256i s1) {
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(s0, kFraction), low);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(s1, kFraction), low);
    __m256i v = _mm256_set_m128i(_mm256_castsi256_si128(b), _mm256_castsi256_si128(a));
    v = _mm256_sub_epi32(v, _mm256_set1_epi32(static_cast<int>(kBias)));
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(1023));
}

// Eight pixels of a 10-bit 4:2:0 row at a time with AVX2: the terms loaded from the tables, the
// sums, shifts and clamps of Code() in vectors (the same integer operations, so the same codes
// as the scalar loop), the three channels interleaved through a small buffer. Returns the pixels
// done (a multiple of 8).
__attribute__((target("avx2"))) int Row420Avx2(const uint16_t* ys, const uint16_t* cbs,
                                               const uint16_t* crs, int w, const int64_t* luma,
                                               const int64_t* crToR, const int64_t* cbToG,
                                               const int64_t* crToG, const int64_t* cbToB,
                                               uint16_t* out) {
    alignas(32) uint16_t codes[3][16];
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i l0 = Load4(luma, ys + x);
        const __m256i l1 = Load4(luma, ys + x + 4);
        const uint16_t* cb = cbs + x / 2;
        const uint16_t* cr = crs + x / 2;
        const __m256i terms[3] = {Load4(crToR, cr),
                                  _mm256_add_epi64(Load4(cbToG, cb), Load4(crToG, cr)),
                                  Load4(cbToB, cb)};
        for (int c = 0; c < 3; ++c) {
            // Each chroma term serves two pixels.
            const __m256i t0 = _mm256_permute4x64_epi64(terms[c], 0x50);
            const __m256i t1 = _mm256_permute4x64_epi64(terms[c], 0xFA);
            const __m256i v = Codes8(_mm256_add_epi64(l0, t0), _mm256_add_epi64(l1, t1));
            const __m128i packed =
                _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            _mm_store_si128(reinterpret_cast<__m128i*>(codes[c]), packed);
        }
        uint16_t* o = out + 3 * x;
        for (int k = 0; k < 8; ++k) {
            o[3 * k] = codes[0][k];
            o[3 * k + 1] = codes[1][k];
            o[3 * k + 2] = codes[2][k];
        }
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
                done = Row420Avx2(reinterpret_cast<const uint16_t*>(ys),
                                  reinterpret_cast<const uint16_t*>(cbs),
                                  reinterpret_cast<const uint16_t*>(crs), w, luma, crToR, cbToG,
                                  crToG, cbToB, out);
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
