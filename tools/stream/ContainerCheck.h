// What a container file declares about its own extent, checked against the file: the sizes of
// Matroska's segment and top-level elements, the sizes of MP4's top-level boxes, and MPEG-TS's
// whole packets, sync bytes and continuity counters. A demuxer reads a file cut short or with
// lost packets as a shorter clip without complaint; these say that it is not one.
#ifndef TAVREL_TOOLS_STREAM_CONTAINERCHECK_H
#define TAVREL_TOOLS_STREAM_CONTAINERCHECK_H

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

enum class ContainerFamily { kOther, kMatroska, kMp4, kMpegTs };

// The family of libavformat's name of a demuxer ("matroska,webm", "mov,mp4,...", "mpegts").
ContainerFamily FamilyOfFormat(const std::string& name);
// The family the first bytes of a file show by their structure: an EBML header, a first box
// whose type is one MP4 starts with (whatever its size field says), or sync bytes 188, 192 or
// 204 bytes apart. kOther when none.
ContainerFamily FamilyOfHead(const uint8_t* data, size_t size);

// Reads `path` as the family says and returns what is wrong ("" when nothing is), as the end of a
// message that starts with the file's name: "truncated: ...", "damaged: ...".
std::string CheckContainerFile(const std::string& path, ContainerFamily family);
// The same over bytes in memory.
std::string CheckContainerBytes(const uint8_t* data, size_t size, ContainerFamily family);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_CONTAINERCHECK_H
