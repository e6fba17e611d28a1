#include "stream/RgbConverter.h"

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

}  // namespace

RgbConverter::RgbConverter(const Conversion& c) : depth_(c.bitDepth) {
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
            // Two pixels per chroma sample, the common case, without the inner loop.
            const int pairs = w >> 1;
            for (int cx = 0; cx < pairs; ++cx) {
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
