/*
 * Turns a raw stream or a container file into pictures in presentation order. ProbeClip decides
 * the kind from the head of the file, and ReadPictures hands over to the matching reader. Both
 * readers pass access units to a PictureAnalyser and push the resulting pictures into a
 * ReorderBuffer, which calls the sink. Each reader keeps one ClipContext and updates it before
 * every push, because the push is what may call the sink. A false from the sink travels back
 * through the push and ends the reading without a flush.
 */
#include "stream/Clip.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/common.h"
#include "stream/AnnexB.h"
#include "stream/ContainerCheck.h"
#include "stream/Order.h"

namespace tool {
namespace {

std::ifstream OpenFile(const std::string& path) {
    CheckVideoFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Error("cannot read " + path + ": " + std::strerror(errno));
    }
    return in;
}

// Asked anew for every push, so a new SPS changes the depth from the picture that activates it.
size_t Depth(const PictureAnalyser& a) {
    const SpsInfo* sps = a.poc().activeSps();
    // Without an SPS yet, the largest depth any stream may have.
    return sps != nullptr ? sps->reorderDepth : 16;
}

void ReadAnnexB(const std::string& path,
                const std::function<bool(PictureMeta&&, const ClipContext&)>& sink) {
    std::ifstream in = OpenFile(path);
    AnnexBReader reader(in, path);
    AccessUnitSplitter splitter;
    PictureAnalyser analyser;
    ClipContext ctx;
    ctx.kind = ClipKind::kAnnexB;
    // The callback holds ctx by reference, so ctx has to be declared before the buffer and outlive
    // it.
    ReorderBuffer order([&](PictureMeta&& p) { return sink(std::move(p), ctx); });
    AccessUnit au;
    std::string problem;
    PictureMeta pic;
    uint64_t pictures = 0;
    // Returns false only when the sink wants to stop. A unit that yields no picture and no problem
    // returns true, so reading goes on.
    auto take = [&](const AccessUnit& unit) {
        if (!analyser.Analyse(unit, true, pic, &problem)) {
            if (!problem.empty()) {
                // pictures has not been raised for this unit yet, so it is the zero-based number
                // of the failing picture.
                throw Error(path + ": picture " + std::to_string(pictures) +
                            " in decode order: " + problem);
            }
            return true;
        }
        ++pictures;
        if (const SpsInfo* sps = analyser.poc().activeSps()) {
            ctx.container.primaries = sps->primaries;
            ctx.container.matrix = sps->matrix;
            ctx.transfer = sps->transfer;
            // One tick is one picture here: 1001 units at a time scale of 60000 give about 0.01668
            // s. Without a time scale the 0 means unknown and also avoids the division.
            ctx.secondsPerTick =
                sps->timeScale > 0 ? static_cast<double>(sps->numUnitsInTick) / sps->timeScale : 0;
            ctx.sps = *sps;
            ctx.haveSps = true;
        }
        return order.Push(std::move(pic), Depth(analyser));
    };
    NalUnit unit;
    uint64_t units = 0;
    while (reader.Next(unit)) {
        ++units;
        // Push completes a unit only when the next one begins, so the last access unit has to come
        // from Finish below.
        if (splitter.Push(std::move(unit), au) && !take(au)) {
            return;
        }
    }
    if (splitter.Finish(au)) {
        bool slice = false;
        bool other = false;
        for (const NalUnit& u : au) {
            const int t = NalType(u.nal);
            slice = slice || IsVcl(t);
            // End-of-sequence units and type 37 may stand at the end without a slice. Anything
            // else there without a slice counts as a cut-off picture.
            other = other || (t != kNalEos && t != 37);
        }
        if (!slice && other) {
            throw Error(path +
                        ": truncated stream: it ends inside an access unit, before the "
                        "picture's first slice");
        }
        if (slice && !take(au)) {
            return;
        }
    }
    if (units == 0) {
        throw Error(path + ": empty stream");
    }
    order.Flush();
}

void ReadContainer(const std::string& path,
                   const std::function<bool(PictureMeta&&, const ClipContext&)>& sink) {
    Demuxer demux(path);
    ClipContext ctx;
    ctx.kind = ClipKind::kContainer;
    ctx.container = demux.info();
    ctx.transfer = ctx.container.transfer;
    ctx.secondsPerTick = static_cast<double>(ctx.container.timeBaseNum) / ctx.container.timeBaseDen;
    PictureAnalyser analyser;
    std::string problem;
    PictureMeta pic;
    // Parameter sets held outside the packets go in first, so that slices in the packets can refer
    // to them. No picture is expected from this call.
    if (!ctx.container.parameterSets.empty()) {
        analyser.Analyse(ctx.container.parameterSets, false, pic, &problem);
    }
    ReorderBuffer order([&](PictureMeta&& p) { return sink(std::move(p), ctx); });
    ContainerPacket packet;
    AccessUnit au;
    uint64_t packets = 0;
    uint64_t pictures = 0;
    while (demux.Next(packet)) {
        if (!demux.Split(packet, au)) {
            throw InputDamaged(path + ": HEVC packet " + std::to_string(packets) +
                               " is damaged (its NAL unit sizes run past its end)");
        }
        // Counted after the split, so the damage message uses the count as it is and the timestamp
        // message subtracts 1. Both give a zero-based packet number.
        ++packets;
        if (!analyser.Analyse(au, false, pic, &problem)) {
            continue;
        }
        if (!packet.hasPts) {
            throw Error(path + ": HEVC packet " + std::to_string(packets - 1) +
                        " has no timestamp");
        }
        ++pictures;
        pic.hasPts = true;
        pic.pts = packet.pts;
        // The first key is the same for every picture, which leaves the timestamp alone to decide
        // the order.
        pic.order = {0, packet.pts};
        if (const SpsInfo* sps = analyser.poc().activeSps()) {
            // The stream's own transfer overrides the container's. A negative code means unsaid
            // and leaves the earlier value in force.
            if (sps->transfer >= 0) {
                ctx.transfer = sps->transfer;
            }
            ctx.sps = *sps;
            ctx.haveSps = true;
        }
        if (!order.Push(std::move(pic), Depth(analyser))) {
            return;
        }
    }
    if (pictures == 0) {
        throw Error(path + ": the HEVC stream of the container holds no pictures" +
                    (packets == 0 ? "" : " (" + std::to_string(packets) + " packets, no slice)"));
    }
    order.Flush();
}

}  // namespace

void CheckVideoFile(const std::string& path) {
    const InputFileStatus s = StatInputFile(path);
    // Tested before the size, so that a pipe or directory gets this message whatever size it
    // reports.
    if (!s.regular) {
        // Both passes of inject, and libavformat's probing, read the file more than once.
        throw Error("cannot read " + path + ": not a regular file (a video is read from a file)");
    }
    if (s.size == 0) {
        throw Error(path + ": empty file, not a video");
    }
}

ClipKind ProbeClip(const std::string& path) {
    // A video is read more than once, so it is a regular file; a pipe is left unread for the
    // frame reader.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return ClipKind::kNone;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return ClipKind::kNone;
    }
    std::vector<uint8_t> head(1 << 16);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // A short file fills part of the buffer. The zero bytes after its data must go, or the tests
    // below would take them for file content.
    head.resize(static_cast<size_t>(in.gcount()));
    // The first byte that is not white space decides: a line break followed by { is JSON, while a
    // zero byte ends the loop and leads to the video tests.
    for (uint8_t b : head) {
        if (b == '{' || b == '[') {
            return ClipKind::kNone;  // JSON
        }
        if (b != ' ' && b != '\t' && b != '\r' && b != '\n') {
            break;
        }
    }
    // A container by its structure first: an MP4 whose first box has a 64-bit size starts with
    // 00 00 00 01 as a raw stream does.
    if (FamilyOfHead(head.data(), head.size()) != ContainerFamily::kOther) {
        return ClipKind::kContainer;
    }
    // A start code after at most 4 KiB of leading zero bytes.
    if (StartsWithStartCode(head.data(), std::min<size_t>(head.size(), 4096))) {
        return ClipKind::kAnnexB;
    }
    return IsContainerHead(std::move(head)) ? ClipKind::kContainer : ClipKind::kNone;
}

ClipKind DetectClip(const std::string& path) {
    // Comes first so that an empty or special file gets its own message instead of the general one
    // below.
    CheckVideoFile(path);
    const ClipKind kind = ProbeClip(path);
    if (kind == ClipKind::kNone) {
        throw Error(path + ": not a video file (neither an HEVC stream nor a known container)");
    }
    return kind;
}

void ReadPictures(const std::string& path, ClipKind kind,
                  const std::function<bool(PictureMeta&&, const ClipContext&)>& sink) {
    // Every other kind goes to the container reader, which is why kNone must not be passed.
    if (kind == ClipKind::kAnnexB) {
        ReadAnnexB(path, sink);
    } else {
        ReadContainer(path, sink);
    }
}

}  // namespace tool
