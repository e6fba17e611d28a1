// A clip as a sequence of pictures in presentation order, whatever carries it: a raw HEVC Annex B
// stream (ordered by picture order count) or a container (ordered by presentation timestamp).
#ifndef TAVREL_TOOLS_STREAM_CLIP_H
#define TAVREL_TOOLS_STREAM_CLIP_H

#include <functional>
#include <string>

#include "stream/Container.h"
#include "stream/Picture.h"

namespace tool {

enum class ClipKind { kAnnexB, kContainer };

// Throws Error naming the file unless it is a regular file that is not empty.
void CheckVideoFile(const std::string& path);
// How a file is read, by its content. Throws Error when it is neither.
ClipKind DetectClip(const std::string& path);

struct ClipContext {
    ClipKind kind = ClipKind::kAnnexB;
    ContainerInfo container;    // for containers
    int transfer = -1;          // the active SPS's VUI transfer, else the container's
    double secondsPerTick = 0;  // container time base, or the VUI frame duration of a raw stream
                                // (0 when it has none)
};

// Calls `sink` for every picture in presentation order (stopping when it returns false). Memory
// holds the pictures of the reordering depth only. Throws Error naming the file.
void ReadPictures(const std::string& path,
                  const std::function<bool(PictureMeta&&, const ClipContext&)>& sink);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_CLIP_H
