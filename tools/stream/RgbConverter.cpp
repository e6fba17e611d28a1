#include "stream/RgbConverter.h"

#include <immintrin.h>

#include <algorithm>

namespace tool {
namespace {

// The nearest code of v, halves up, clamped to 0..1023: floor(v + 0.5), where truncation gives
// the floor for every value that is not clamped to 0 (the terms keep |v| far below 2^31).
// Integer clamps, which compile without branches.
inline uint16_t Code(double v) {
    int i = static_cast<int>(v + 0.5);
    i = i < 0 ? 0 : i;
    i = i > 1023 ? 1023 : i;
    return static_cast<uint16_t>(i);
}

// Four doubles of `table` at the four 10-bit codes from `at` (loaded one by one: on some
// processors a gather instruction is slower than four loads).
__attribute__((target("avx2"))) inline __m256d Load4(const double* table, const uint16_t* at) {
    return _mm256_set_pd(table[at[3] & 1023], table[at[2] & 1023], table[at[1] & 1023],
                         table[at[0] & 1023]);
}

// Eight pixels of a 10-bit 4:2:0 row at a time with AVX2: the terms loaded from the tables, the
// sums, roundings and clamps of Code() in vectors (the same double operations, so the same codes
// as the scalar loop), the three channels interleaved through a small buffer. Returns the pixels
// done (a multiple of 8).
__attribute__((target("avx2"))) int Row420Avx2(const uint16_t* ys, const uint16_t* cbs,
                                               const uint16_t* crs, int w, const double* luma,
                                               const double* crToR, const double* cbToG,
                                               const double* crToG, const double* cbToB,
                                               uint16_t* out) {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(1023);
    alignas(32) uint16_t codes[3][16];
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256d l0 = Load4(luma, ys + x);
        const __m256d l1 = Load4(luma, ys + x + 4);
        const uint16_t* cb = cbs + x / 2;
        const uint16_t* cr = crs + x / 2;
        const __m256d terms[3] = {
            Load4(crToR, cr), _mm256_add_pd(Load4(cbToG, cb), Load4(crToG, cr)), Load4(cbToB, cb)};
        for (int c = 0; c < 3; ++c) {
            // Each chroma term serves two pixels.
            const __m256d t0 = _mm256_permute4x64_pd(terms[c], 0x50);
            const __m256d t1 = _mm256_permute4x64_pd(terms[c], 0xFA);
            const __m128i i0 = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(l0, t0), half));
            const __m128i i1 = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(l1, t1), half));
            __m256i v = _mm256_set_m128i(i1, i0);
            v = _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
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
    scale_.resize(static_cast<size_t>(codes));
    const int shift = depth_ - 10;
    for (int v = 0; v < codes; ++v) {
        int s = shift >= 0 ? (shift == 0 ? v : (v + (1 << (shift - 1))) >> shift) : v << -shift;
        scale_[static_cast<size_t>(v)] = static_cast<uint16_t>(std::min(s, 1023));
    }
    const double kr = c.kr;
    const double kb = c.kb;
    const double kg = 1 - kr - kb;
    for (int v = 0; v < 1024; ++v) {
        const double cn = c.fullRange ? (v - 512) / 1023.0 : (v - 512) / 896.0;
        // The product first, so that the luma term is the exact quotient rounded once (a half,
        // such as 1023 * 146 / 876 = 170.5, stays a half).
        luma_[v] = c.fullRange ? v : 1023.0 * (v - 64) / 876.0;
        crToR_[v] = 1023 * 2 * (1 - kr) * cn;
        cbToG_[v] = -1023 * 2 * kb * (1 - kb) / kg * cn;
        crToG_[v] = -1023 * 2 * kr * (1 - kr) / kg * cn;
        cbToB_[v] = 1023 * 2 * (1 - kb) * cn;
    }
}

template <typename Sample>
void RgbConverter::ConvertRows(const Picture& p, int y0, int y1, uint16_t* dst,
                               size_t stride) const {
    const uint16_t* scale = scale_.data();
    const unsigned mask = static_cast<unsigned>(scale_.size() - 1);  // a sample above the depth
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
                                  reinterpret_cast<const uint16_t*>(crs), w, luma_, crToR_, cbToG_,
                                  crToG_, cbToB_, out);
            }
            const int pairs = w >> 1;
            for (int cx = done >> 1; cx < pairs; ++cx) {
                const uint16_t cb = scale[cbs[cx] & mask];
                const uint16_t cr = scale[crs[cx] & mask];
                const double r = crToR_[cr];
                const double g = cbToG_[cb] + crToG_[cr];
                const double b = cbToB_[cb];
                const double l0 = luma_[scale[ys[2 * cx] & mask]];
                const double l1 = luma_[scale[ys[2 * cx + 1] & mask]];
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
                const uint16_t cb = scale[cbs[x >> 1] & mask];
                const uint16_t cr = scale[crs[x >> 1] & mask];
                const double l = luma_[scale[ys[x] & mask]];
                out[3 * x] = Code(l + crToR_[cr]);
                out[3 * x + 1] = Code(l + (cbToG_[cb] + crToG_[cr]));
                out[3 * x + 2] = Code(l + cbToB_[cb]);
            }
            continue;
        }
        for (int cx = 0; cx < chromaWidth; ++cx) {
            const uint16_t cb = scale[cbs[cx] & mask];
            const uint16_t cr = scale[crs[cx] & mask];
            const double r = crToR_[cr];
            const double g = cbToG_[cb] + crToG_[cr];
            const double b = cbToB_[cb];
            const int x1 = std::min(w, (cx + 1) << cw);
            for (int x = cx << cw; x < x1; ++x) {
                const double l = luma_[scale[ys[x] & mask]];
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
