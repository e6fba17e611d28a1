#include "stream/T35.h"

namespace tool {
namespace {

const uint8_t kCuvaHeader[] = {0x26, 0x00, 0x04, 0x00, 0x05};

}  // namespace

bool IsCuvaMessage(const SeiMessage& m) {
    if (m.type != kSeiUserDataT35 || m.payload.size() < sizeof(kCuvaHeader)) {
        return false;
    }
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
    m.payload.assign(kCuvaHeader, kCuvaHeader + sizeof(kCuvaHeader));
    m.payload.insert(m.payload.end(), payload.begin(), payload.end());
    return m;
}

}  // namespace tool
