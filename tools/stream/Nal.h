// HEVC NAL units: header fields, the unit kinds the stream code cares about, and the
// emulation-prevention bytes between a NAL unit's payload and its raw byte sequence payload.
#ifndef TAVREL_TOOLS_STREAM_NAL_H
#define TAVREL_TOOLS_STREAM_NAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tool {

enum NalKind : int {
    kNalBlaWLp = 16,
    kNalIdrWRadl = 19,
    kNalIdrNLp = 20,
    kNalCra = 21,
    kNalVps = 32,
    kNalSps = 33,
    kNalPps = 34,
    kNalAud = 35,
    kNalEos = 36,
    kNalPrefixSei = 39,
    kNalSuffixSei = 40,
};

// One NAL unit as stored: `prefix` holds the bytes in front of it in an Annex B stream (leading
// zeros and the start code; empty in length-prefixed samples), `nal` the unit itself with its
// two-byte header, emulation prevention included. Writing prefix + nal gives the input back.
struct NalUnit {
    std::vector<uint8_t> prefix;
    std::vector<uint8_t> nal;
};

// nal_unit_type, or -1 for a unit shorter than its header.
inline int NalType(const std::vector<uint8_t>& nal) {
    return nal.size() < 2 ? -1 : (nal[0] >> 1) & 0x3f;
}
inline int NalTemporalIdPlus1(const std::vector<uint8_t>& nal) {
    return nal.size() < 2 ? 1 : nal[1] & 7;
}
inline bool IsVcl(int type) {
    return type >= 0 && type < 32;
}
inline bool IsIrap(int type) {
    return type >= 16 && type <= 23;
}
inline bool IsIdr(int type) {
    return type == kNalIdrWRadl || type == kNalIdrNLp;
}

// The payload without the 0x03 bytes that follow each 00 00 pair.
std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* data, size_t size);
// The payload with a 0x03 inserted wherever 00 00 would be followed by a byte 00..03 (and after a
// final 00 00 pair, which would otherwise run into the next start code).
std::vector<uint8_t> AddEmulationPrevention(const uint8_t* rbsp, size_t size);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_NAL_H
