// Decoded Y'CbCr pictures as interleaved R'G'B' 10-bit codes (three 16-bit words per pixel), the
// input of the display model. Each sample is first scaled to 10 bits (rounded, halves up: an
// 8-bit code times 4, a 12-bit one (c + 2) / 4, capped at 1023); chroma is upsampled by nearest
// sample (each pixel takes the chroma sample of its subsampling block). Then, with the matrix's
// luma coefficients kr and kb (kg = 1 - kr - kb) and the range's scale (limited: luma
// (Y - 64) / 876, chroma (C - 512) / 896; full: Y / 1023, (C - 512) / 1023), in double
// precision:
//   R' = l + 1023 * 2 (1 - kr) crn
//   G' = l + (-1023 * 2 kb (1 - kb) / kg cbn + -1023 * 2 kr (1 - kr) / kg crn)
//   B' = l + 1023 * 2 (1 - kb) cbn
// with l = 1023 (Y - 64) / 876 (limited; the product taken first) or Y (full),
// each summed in that order, rounded to the nearest code (halves up) and clamped to 0..1023. The
// terms are tables of the 1024 codes, so a pixel costs three additions and three roundings.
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
    bool avx2_;                    // 10-bit 4:2:0 rows eight pixels at a time
    std::vector<uint16_t> scale_;  // a sample of the picture's depth to 10 bits
    double luma_[1024];
    double crToR_[1024];
    double cbToG_[1024];
    double crToG_[1024];
    double cbToB_[1024];
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_RGBCONVERTER_H
