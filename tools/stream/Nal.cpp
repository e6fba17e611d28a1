/*
 * Converts NAL unit bytes in one pass each way, driven by a count of consecutive zero bytes.
 */
#include "stream/Nal.h"

namespace tool {

std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (zeros >= 2 && b == 3) {
            // The dropped byte ends the run of zeros: 00 00 03 00 03 becomes 00 00 00 03, losing
            // only the first 03.
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<uint8_t> AddEmulationPrevention(const uint8_t* rbsp, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size + size / 64 + 2);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = rbsp[i];
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            // Four zeros become 00 00 03 00 00 03.
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    if (zeros >= 2) {
        out.push_back(3);
    }
    return out;
}

}  // namespace tool
