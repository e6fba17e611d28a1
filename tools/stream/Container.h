// Containers (MP4/MOV, Matroska/WebM, MPEG-TS) through libavformat: the HEVC packets of the first
// HEVC video stream with their timestamps, the decoder configuration, the container's colour
// description and static metadata, and a remux that edits the HEVC packets and copies the rest.
// Nothing here decodes video.
#ifndef TAVREL_TOOLS_STREAM_CONTAINER_H
#define TAVREL_TOOLS_STREAM_CONTAINER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stream/AccessUnit.h"
#include "stream/StaticSei.h"

namespace tool {

struct ContainerInfo {
    std::string format;        // libavformat's name of the container
    int lengthSize = 0;        // NAL length size of the samples; 0 when packets are Annex B
    AccessUnit parameterSets;  // the NAL units of the decoder configuration
    int primaries = -1;        // colour description codes, -1 when the container has none
    int transfer = -1;
    int matrix = -1;
    StaticInfo staticInfo;
    int64_t frames = 0;  // pictures the container announces, 0 when unknown
    int fullRange = -1;  // 1 full, 0 limited, -1 when the container does not say
    int frameRateNum = 0, frameRateDen = 1;  // the stream's average frame rate, 0 when unknown
    double durationSeconds = -1;             // as the container states it, -1 when it does not
    int timeBaseNum = 1;
    int timeBaseDen = 1;
};

struct ContainerPacket {
    std::vector<uint8_t> data;
    bool hasPts = false;
    int64_t pts = 0;
};

// Routes the messages of FFmpeg's libraries to the tool's catchers (nothing reaches standard
// error): a Demuxer's, and an AvErrorWatch's.
void QuietAvLog();

// FFmpeg's text for one of its negative error codes.
std::string AvError(int code);

// While one lives, the first error (or worse) that FFmpeg's libraries log from any thread, such
// as a decoder's worker threads, is kept. Watches alive at once (two decoders) share it: an error
// of either fails the run.
class AvErrorWatch {
  public:
    AvErrorWatch();
    ~AvErrorWatch();
    AvErrorWatch(const AvErrorWatch&) = delete;
    AvErrorWatch& operator=(const AvErrorWatch&) = delete;
    // The message, "" when none came.
    std::string First() const;
};

// True when libavformat recognises `head`, the first bytes of a file, as a container.
bool IsContainerHead(std::vector<uint8_t> head);

class Demuxer {
  public:
    // Throws Error naming the file: unknown container, no HEVC video stream.
    explicit Demuxer(const std::string& path);
    // The same over `size` bytes in memory, which must outlive the Demuxer; `name` names them in
    // errors.
    Demuxer(const std::string& name, const uint8_t* data, size_t size);
    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    const ContainerInfo& info() const { return info_; }
    // The next packet of the HEVC stream in file (decode) order; false at the end. Throws Error on
    // a read error.
    bool Next(ContainerPacket& packet);
    // The packet's NAL units; false when they do not fit the packet.
    bool Split(const ContainerPacket& packet, AccessUnit& units) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
    ContainerInfo info_;
    std::string path_;
};

// Copies every stream of `input` into `output` in the same kind of container (`output` is written
// as the container its name's extension asks for, MP4/MOV or Matroska/WebM), passing the NAL
// units of each HEVC packet, in file order, through `edit`. Throws Error naming the file.
void RemuxContainer(const std::string& input, const std::string& output,
                    const std::string& outputName,
                    const std::function<void(AccessUnit& units)>& edit);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_CONTAINER_H
