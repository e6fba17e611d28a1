// Writing CUVA metadata into a clip, or stripping it, as a remux: the output is the input with
// only the SEI units that held or now hold CUVA messages changed, in the form the output's name
// asks for (raw HEVC, MP4/MOV or Matroska/WebM). Every picture is read and checked before
// anything is written; the output file appears only when complete and may replace the input.
#ifndef TAVREL_TOOLS_STREAM_INJECT_H
#define TAVREL_TOOLS_STREAM_INJECT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tool {

// What inject and remove write, chosen by the output's extension.
enum class ClipOutputForm { kAnnexB, kMp4, kMatroska };
// .mkv/.webm Matroska, .mp4/.mov MP4, .hevc/.h265/.265 a raw stream; any other name throws
// UsageError listing these.
ClipOutputForm ClipOutputFormOf(const std::string& output);

// Pictures done and pictures in all (0 when unknown).
using PictureProgress = std::function<void(uint64_t done, int64_t total)>;

// Puts payloads[i] into the picture shown i-th (no CUVA message where it is empty). Fewer
// payloads than pictures is an error naming both counts (`framesName` names the payloads' file)
// unless `repeatLast`, which gives the later pictures the last payload; more is an error too.
// Throws Error naming the file.
void InjectPayloads(const std::string& input, const std::string& output,
                    const std::vector<std::optional<std::vector<uint8_t>>>& payloads,
                    const std::string& framesName, bool repeatLast,
                    const PictureProgress& progress = nullptr);
// Strips every CUVA message and nothing else.
void RemoveCuvaMessages(const std::string& input, const std::string& output,
                        const PictureProgress& progress = nullptr);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_INJECT_H
