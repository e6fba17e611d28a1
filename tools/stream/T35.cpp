/*
 * Recognises, unwraps and builds SEI messages that start with the bytes of kCuvaHeader. Unwrapping
 * does not check the header again, so IsCuvaMessage has to hold first.
 */
#include "stream/T35.h"

#include <algorithm>

namespace tool {
namespace {

const uint8_t kCuvaHeader[] = {0x26, 0x00, 0x04, 0x00, 0x05};

}  // namespace

bool IsCuvaMessage(const SeiMessage& m) {
    if (m.type != kSeiUserDataT35 || m.payload.size() < sizeof(kCuvaHeader)) {
        return false;
    }
    // The size test above lets this loop index the payload without a further check.
    for (size_t i = 0; i < sizeof(kCuvaHeader); ++i) {
        if (m.payload[i] != kCuvaHeader[i]) {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> CuvaPayload(const SeiMessage& m) {
    return std::vector<uint8_t>(m.payload.begin() + sizeof(kCuvaHeader), m.payload.end());
}

SeiMessage MakeCuvaMessage(const std::vector<uint8_t>& payload) {
    SeiMessage m;
    m.type = kSeiUserDataT35;
    // Sized first because std::copy overwrites existing elements and does not append.
    m.payload.resize(sizeof(kCuvaHeader) + payload.size());
    std::copy(kCuvaHeader, kCuvaHeader + sizeof(kCuvaHeader), m.payload.begin());
    std::copy(payload.begin(), payload.end(), m.payload.begin() + sizeof(kCuvaHeader));
    return m;
}

}  // namespace tool
