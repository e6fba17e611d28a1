/*
 * Reads HDR static metadata from SEI payloads into StaticInfo and fills its gaps from container
 * values. ReadStaticSei handles one message per call and sets a flag for each part it fills, so
 * repeated calls on one StaticInfo accumulate. WithContainerStatic then relies on those flags to
 * decide which parts to take over.
 */
#include "stream/StaticSei.h"

#include <cstring>

namespace tool {
namespace {

// Big-endian read of up to 4 bytes. It does no bounds check, so callers test the payload size
// first.
uint32_t Be(const std::vector<uint8_t>& p, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v = v << 8 | p[at + static_cast<size_t>(i)];
    }
    return v;
}

}  // namespace

bool ReadStaticSei(const SeiMessage& m, StaticInfo& info) {
    if (m.type == kSeiMasteringDisplay && m.payload.size() >= 24) {
        // Three primaries and the white point (16 bits each), then the luminances in units of
        // 0.0001 nits.
        const uint32_t maxLum = Be(m.payload, 16, 4);
        info.mastering = true;
        // Rounds to whole nits, 10000000 giving 1000; the 64-bit sum keeps the added 5000 from
        // wrapping.
        info.maxMasteringLum = static_cast<uint32_t>((uint64_t{maxLum} + 5000) / 10000);
        info.minMasteringLum = Be(m.payload, 20, 4);
        // The message's order is green, blue, red.
        static const int kRgbFrom[3] = {2, 0, 1};
        for (int c = 0; c < 3; ++c) {
            // Each x, y pair takes 4 bytes, so red is read at offset 8, green at 0 and blue at 4.
            const size_t at = 4 * static_cast<size_t>(kRgbFrom[c]);
            info.primary[c][0] = static_cast<uint16_t>(Be(m.payload, at, 2));
            info.primary[c][1] = static_cast<uint16_t>(Be(m.payload, at + 2, 2));
        }
        info.whitePoint[0] = static_cast<uint16_t>(Be(m.payload, 12, 2));
        info.whitePoint[1] = static_cast<uint16_t>(Be(m.payload, 14, 2));
        info.primaries = true;
        return true;
    }
    if (m.type == kSeiContentLight && m.payload.size() >= 4) {
        info.contentLight = true;
        info.maxCll = static_cast<uint16_t>(Be(m.payload, 0, 2));
        info.maxFall = static_cast<uint16_t>(Be(m.payload, 2, 2));
        return true;
    }
    return false;
}

StaticInfo WithContainerStatic(const StaticInfo& picture, const StaticInfo& container) {
    StaticInfo st = picture;
    if (!st.mastering && container.mastering) {
        st.mastering = true;
        st.maxMasteringLum = container.maxMasteringLum;
        st.minMasteringLum = container.minMasteringLum;
    }
    // Tested apart from the luminances, so a picture with luminances but no primaries can still
    // take the container's.
    if (!st.primaries && container.primaries) {
        st.primaries = true;
        std::memcpy(st.primary, container.primary, sizeof(st.primary));
        std::memcpy(st.whitePoint, container.whitePoint, sizeof(st.whitePoint));
    }
    if (!st.contentLight && container.contentLight) {
        st.contentLight = true;
        st.maxCll = container.maxCll;
        st.maxFall = container.maxFall;
    }
    return st;
}

}  // namespace tool
