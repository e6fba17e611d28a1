// What a video file holds, read from its packets and parameter sets without decoding a picture:
// container, codec, picture format, timing, colour description, static metadata and how the CUVA
// metadata covers the pictures.
#ifndef TAVREL_TOOLS_STREAM_CLIPINFO_H
#define TAVREL_TOOLS_STREAM_CLIPINFO_H

#include <cstdint>
#include <map>
#include <string>

#include "base/common.h"
#include "stream/StaticSei.h"

namespace tool {

struct ClipInfo {
    std::string path;
    std::string container;  // libavformat's name, or "hevc" for a raw stream
    bool quick = false;     // only the headers and the first seconds were read
    // From the active SPS.
    int profile = 0, level = 0;
    uint32_t width = 0, height = 0;
    int chromaFormat = 1;
    int bitDepth = 0;
    // Colour description codes (ITU-T H.273), -1 when neither stream nor container gives one.
    int primaries = -1, transfer = -1, matrix = -1;
    int fullRange = -1;           // 1 full, 0 limited (also when unsaid: the default), -1 unknown
    double frameRate = 0;         // pictures per second, 0 when unknown
    double duration = -1;         // seconds, -1 when unknown
    bool durationStated = false;  // the container's own figure (the quick reading), not measured
    int64_t pictures = 0;         // counted (or, quick, as the container announces; 0 unknown)
    bool picturesCounted = false;
    StaticInfo staticInfo;     // of the first picture, else the container's
    size_t staticChanges = 0;  // pictures whose static metadata differs from the one before
    // CUVA metadata.
    int64_t cuvaPictures = 0, firstCuva = -1, lastCuva = -1;
    int64_t refusedPayloads = 0;  // payloads the library's decoder refuses
    size_t distinctPayloads = 0;
    std::map<int, int64_t> parameterSets;  // pictures by their number of parameter sets
    std::map<int, int64_t> targetPeaks;    // parameter sets by target peak, 12-bit PQ code
    int64_t picturesRead = 0;              // pictures this reading looked at
};

// Reads `path` (a raw HEVC stream or a container extract reads); with `quick`, its headers and
// the pictures of its first two seconds only. Throws Error naming the file.
ClipInfo ReadClipInfo(const std::string& path, bool quick);

// The one-line summary: "PQ, BT.2020, mastering 1000 nits / 0.0001, MaxCLL 1000, CUVA on 2,400 of
// 2,400 frames".
std::string ClipSummaryLine(const ClipInfo& info);
// The screen of `tavrel info`, and its JSON.
std::string ClipInfoText(const ClipInfo& info);
Json ClipInfoJson(const ClipInfo& info);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_CLIPINFO_H
