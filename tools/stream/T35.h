// The CUVA message among the SEI payloads: user_data_registered_itu_t_t35 with country code 0x26,
// provider code 0x0004 and provider-oriented code 0x0005; what follows those five bytes is the
// CUVA dynamic-metadata payload, from system_start_code on.
#ifndef TAVREL_TOOLS_STREAM_T35_H
#define TAVREL_TOOLS_STREAM_T35_H

#include <cstdint>
#include <vector>

#include "stream/Sei.h"

namespace tool {

constexpr uint32_t kSeiUserDataT35 = 4;

bool IsCuvaMessage(const SeiMessage& m);
// The CUVA payload of a message for which IsCuvaMessage holds.
std::vector<uint8_t> CuvaPayload(const SeiMessage& m);
SeiMessage MakeCuvaMessage(const std::vector<uint8_t>& payload);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_T35_H
