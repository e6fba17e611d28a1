// The SEI message loop of a prefix or suffix SEI NAL unit: payload type and size (each coded as
// 0xFF bytes plus a last byte), several messages per unit, and the writing of a unit from
// messages.
#ifndef TAVREL_TOOLS_STREAM_SEI_H
#define TAVREL_TOOLS_STREAM_SEI_H

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct SeiMessage {
    uint32_t type = 0;
    std::vector<uint8_t> payload;  // payload bytes, emulation prevention removed
};

// The messages of an SEI NAL unit (`nal` with its header and emulation prevention). Returns false
// with `problem` set when a message runs past the end of the unit; the messages before it are
// kept in `messages`.
bool ParseSeiMessages(const std::vector<uint8_t>& nal, std::vector<SeiMessage>& messages,
                      std::string* problem);
// An SEI NAL unit of `nalType` (prefix or suffix) and temporal id holding `messages` in order,
// with the trailing bits and emulation prevention.
std::vector<uint8_t> WriteSeiNal(int nalType, int temporalIdPlus1,
                                 const std::vector<SeiMessage>& messages);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_SEI_H
