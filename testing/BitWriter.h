// Builds bitstreams from element values: a most-significant-bit-first bit writer and the writer of
// a whole CUVA dynamic metadata record.
#ifndef TAVREL_TESTING_BIT_WRITER_H
#define TAVREL_TESTING_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavrel/CuvaMetadata.h"

namespace tavrel_test {

class BitWriter {
  public:
    // Appends the low `bits` bits (1..32) of `value`, most significant first.
    void Put(uint32_t value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            if (bitCount_ % 8 == 0) {
                bytes_.push_back(0);
            }
            const uint32_t bit = (value >> b) & 1u;
            bytes_.back() |= static_cast<uint8_t>(bit << (7 - bitCount_ % 8));
            ++bitCount_;
        }
    }
    // The bits written so far, the last byte padded with zeros.
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t bitCount() const { return bitCount_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};

// Writes `m` in bitstream order, each element present only where the syntax carries it; the counts
// stored plus 1 (parameter sets, segments) are written as count - 1.
inline BitWriter WriteCuvaMetadata(const tavrel::CuvaMetadata& m) {
    BitWriter w;
    w.Put(m.system_start_code, 8);
    if (m.system_start_code != 1) {
        return w;
    }
    w.Put(m.minimum_maxrgb, 12);
    w.Put(m.average_maxrgb, 12);
    w.Put(m.variance_maxrgb, 12);
    w.Put(m.maximum_maxrgb, 12);
    w.Put(m.tone_mapping_mode, 1);
    if (m.tone_mapping_mode == 1) {
        w.Put(m.tone_mapping_param_num - 1, 1);
        for (uint32_t i = 0; i < m.tone_mapping_param_num; ++i) {
            w.Put(m.targeted_system_display_maximum_luminance[i], 12);
            w.Put(m.Base_flag[i], 1);
            if (m.Base_flag[i] != 0) {
                w.Put(m.mp[i], 14);
                w.Put(m.mm[i], 6);
                w.Put(m.ma[i], 10);
                w.Put(m.mb[i], 10);
                w.Put(m.mn[i], 6);
                w.Put(m.K1[i], 2);
                w.Put(m.K2[i], 2);
                w.Put(m.K3[i], 4);
                w.Put(m.Deltamode[i], 3);
                w.Put(m.Delta[i], 7);
            }
            w.Put(m.P3Spline_flag[i], 1);
            if (m.P3Spline_flag[i] == 0) {
                continue;
            }
            w.Put(m.P3Spline_num[i] - 1, 1);
            for (uint32_t j = 0; j < m.P3Spline_num[i]; ++j) {
                w.Put(m.P3Spline_TH_mode[i][j], 2);
                if (m.P3Spline_TH_mode[i][j] == 0 || m.P3Spline_TH_mode[i][j] == 2) {
                    w.Put(m.P3Spline_TH_MB[i][j], 8);
                }
                w.Put(m.P3Spline_TH[i][j][0], 12);
                w.Put(m.P3Spline_TH[i][j][1], 10);
                w.Put(m.P3Spline_TH[i][j][2], 10);
                w.Put(m.P3Spline_Strength[i][j], 8);
            }
        }
    }
    w.Put(m.color_saturation_mapping_flag, 1);
    if (m.color_saturation_mapping_flag == 1) {
        w.Put(m.color_saturation_num, 3);
        for (uint32_t k = 0; k < m.color_saturation_num; ++k) {
            w.Put(m.color_saturation_gain[k], 8);
        }
    }
    return w;
}

}  // namespace tavrel_test

#endif  // TAVREL_TESTING_BIT_WRITER_H
