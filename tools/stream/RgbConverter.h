// Decoded Y'CbCr pictures as interleaved R'G'B' 10-bit codes (three 16-bit words per pixel), the
// input of the display model. With the matrix's luma coefficients kr and kb (kg = 1 - kr - kb)
// and the normalised luma l and chroma cbn, crn of the range:
//   R' = l + 1023 * 2 (1 - kr) crn
//   G' = l - 1023 * 2 kb (1 - kb) / kg cbn - 1023 * 2 kr (1 - kr) / kg crn
//   B' = l + 1023 * 2 (1 - kb) cbn
// each the exact value rounded to the nearest code (halves up) and clamped to 0..1023.
//  - Limited range: samples of other depths are first shifted to 10 bits (an 8-bit code times 4,
//    a deeper one rounded, (c + 2^(n-11)) >> (n - 10), capped at 1023); l = 1023 (Y - 64) / 876,
//    cbn = (Cb - 512) / 896.
//  - Full range, from the n-bit code itself: l = 1023 Y / (2^n - 1),
//    cbn = (Cb - 2^(n-1)) / (2^n - 1).
// Chroma is upsampled by nearest sample (each pixel takes the chroma sample of its subsampling
// block).
//
// The coefficients kr and kb are multiples of 1/10000, so every term is a rational number; each
// is kept per code as a fixed-point value with 48 fractional bits, rounded up. A sum of terms is
// then at most 3 * 2^-48 above the exact value, which is less than the distance from any exact
// value that is not a half to the next half (the terms' common denominator is below 2^45), so the
// rounding of the fixed-point sum is that of the exact value, a half included. A pixel costs
// three integer additions and three shifts.
#ifndef TAVREL_TOOLS_STREAM_RGBCONVERTER_H
#define TAVREL_TOOLS_STREAM_RGBCONVERTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/PictureDecoder.h"
#include "stream/PictureStats.h"

namespace tool {

class RgbConverter {
  public:
    // For pictures of the conversion's bit depth (8 to 16), matrix and range.
    explicit RgbConverter(const Conversion& conversion);

    // Rows y0..y1-1 of `picture` into `dst`, row r at dst + (r - y0) * stride (stride in 16-bit
    // words, at least 3 * width). Safe to call from several threads at once.
    void Convert(const Picture& picture, int y0, int y1, uint16_t* dst, size_t stride) const;

  private:
    template <typename Sample>
    void ConvertRows(const Picture& picture, int y0, int y1, uint16_t* dst, size_t stride) const;

    int depth_;
    bool avx2_;  // 10-bit 4:2:0 rows eight pixels at a time
    // Per sample code of the picture's depth, in units of 2^-48; luma_ carries the bias that
    // keeps every sum positive and the half of the rounding.
    std::vector<int64_t> luma_;
    std::vector<int64_t> crToR_;
    std::vector<int64_t> cbToG_;
    std::vector<int64_t> crToG_;
    std::vector<int64_t> cbToB_;
    // 10-bit samples: the five tables again in 32 bits, rounded down to units of 2^-18, for the
    // AVX2 rows (which check each sum's distance from a code and use the exact terms near one).
    std::vector<int32_t> quick_;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_RGBCONVERTER_H
