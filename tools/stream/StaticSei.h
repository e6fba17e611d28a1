// HDR static metadata: the mastering display colour volume and content light level SEI messages,
// and the same values as a container carries them.
#ifndef TAVREL_TOOLS_STREAM_STATICSEI_H
#define TAVREL_TOOLS_STREAM_STATICSEI_H

#include <cstdint>

#include "stream/Sei.h"

namespace tool {

constexpr uint32_t kSeiMasteringDisplay = 137;
constexpr uint32_t kSeiContentLight = 144;

struct StaticInfo {
    bool mastering = false;
    uint32_t maxMasteringLum = 0;  // nits
    uint32_t minMasteringLum = 0;  // units of 0.0001 nits
    // The mastering display's red, green and blue primaries and white point as x, y in units
    // of 0.00002, when the message or the container gives them.
    bool primaries = false;
    uint16_t primary[3][2] = {};
    uint16_t whitePoint[2] = {};
    bool contentLight = false;
    uint16_t maxCll = 0;  // nits
    uint16_t maxFall = 0;
    bool any() const { return mastering || contentLight; }
};

// Fills the part of `info` that `m` carries; false when `m` is neither message or too short.
bool ReadStaticSei(const SeiMessage& m, StaticInfo& info);
// The static metadata in force for a picture: each part the picture's messages give, else the
// container's.
StaticInfo WithContainerStatic(const StaticInfo& picture, const StaticInfo& container);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_STATICSEI_H
