// A clip as a sequence of pictures in presentation order, whatever carries it: a raw HEVC Annex B
// stream (ordered by picture order count) or a container (ordered by presentation timestamp).
#ifndef TAVREL_TOOLS_STREAM_CLIP_H
#define TAVREL_TOOLS_STREAM_CLIP_H

#include <functional>
#include <string>

#include "stream/Container.h"
#include "stream/Picture.h"
#include "stream/Poc.h"

namespace tool {

enum class ClipKind { kNone, kAnnexB, kContainer };

// Throws Error naming the file unless it is a regular file that is not empty.
void CheckVideoFile(const std::string& path);
// How a file is read, by its first 64 KiB, read once: kAnnexB when it starts with a start code,
// kContainer when libavformat recognises it, kNone for anything else (a frame file, whose JSON is
// not probed, a pipe, which is not read, or a file that cannot be opened).
ClipKind ProbeClip(const std::string& path);
// CheckVideoFile, then ProbeClip; throws Error when the file is neither a stream nor a container.
ClipKind DetectClip(const std::string& path);

struct ClipContext {
    ClipKind kind = ClipKind::kAnnexB;
    ContainerInfo container;    // for containers
    int transfer = -1;          // the active SPS's VUI transfer, else the container's
    double secondsPerTick = 0;  // container time base, or the VUI frame duration of a raw stream
                                // (0 when it has none)
    SpsInfo sps;                // the active SPS (as far as it could be read)
    bool haveSps = false;
};

// Calls `sink` for every picture in presentation order (stopping when it returns false) of the
// clip `kind` (from ProbeClip or DetectClip, not kNone) says it is. Memory holds the pictures of
// the reordering depth only. Throws Error naming the file.
void ReadPictures(const std::string& path, ClipKind kind,
                  const std::function<bool(PictureMeta&&, const ClipContext&)>& sink);

}  // namespace tool

#endif  // TAVREL_TOOLS_STREAM_CLIP_H
