// Reads the bits of a raw byte sequence payload, most significant first, with the Exp-Golomb
// codes of parameter sets and slice headers. Reading past the end throws RbspReader::End.
#ifndef TAVREL_TOOLS_STREAM_RBSPREADER_H
#define TAVREL_TOOLS_STREAM_RBSPREADER_H

#include <cstdint>
#include <vector>

namespace tool {

class RbspReader {
  public:
    struct End {};

    explicit RbspReader(const std::vector<uint8_t>& rbsp) : data_(rbsp) {}

    uint32_t U(int bits) {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i) {
            v = v << 1 | Bit();
        }
        return v;
    }
    bool Flag() { return Bit() != 0; }
    void Skip(int bits) {
        for (int i = 0; i < bits; ++i) {
            Bit();
        }
    }
    // ue(v); values beyond 32 bits are refused as damage.
    uint32_t Ue() {
        int zeros = 0;
        while (Bit() == 0) {
            if (++zeros > 31) {
                throw End{};
            }
        }
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + U(zeros));
    }
    int32_t Se() {
        const uint32_t k = Ue();
        const int64_t mag = (int64_t{k} + 1) / 2;
        return static_cast<int32_t>(k % 2 == 1 ? mag : -mag);
    }

  private:
    uint32_t Bit() {
        if (pos_ >= data_.size() * 8) {
            throw End{};
        }
        const uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }

    const std::vector<uint8_t>& data_;
    size_t pos_ = 0;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_RBSPREADER_H
