// The tool's container path on arbitrary bytes: the structure checks of every family, then
// libavformat over the bytes in memory (a custom I/O context) and the tool's demuxer, NAL split,
// picture analysis, reordering and CUVA rewrite of each HEVC packet, as extract, inject and
// remove run them. Checks: a structure check gives one line or nothing; the packets the demuxer
// gives split into units that fit them; removing CUVA never adds a unit; pictures leave the
// reorder buffer once each.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/common.h"
#include "stream/AccessUnit.h"
#include "stream/Container.h"
#include "stream/ContainerCheck.h"
#include "stream/Order.h"
#include "stream/Picture.h"
#include "stream/Rewrite.h"

namespace {

[[noreturn]] void Die(const char* what, long a = 0) {
    std::fprintf(stderr, "invariant broken: %s (%ld)\n", what, a);
    std::abort();
}

void RunDemuxer(const uint8_t* data, size_t size) {
    tool::Demuxer demux("input", data, size);
    tool::PictureAnalyser analyser;
    tool::PictureMeta pic;
    std::string problem;
    if (!demux.info().parameterSets.empty()) {
        analyser.Analyse(demux.info().parameterSets, false, pic, &problem);
    }
    long emitted = 0;
    long pushed = 0;
    tool::ReorderBuffer order([&](tool::PictureMeta&&) {
        ++emitted;
        return true;
    });
    tool::ContainerPacket packet;
    tool::AccessUnit au;
    // A bound on the work one input may cause.
    for (int n = 0; n < 4096 && demux.Next(packet); ++n) {
        if (!demux.Split(packet, au)) {
            continue;
        }
        size_t bytes = 0;
        for (const tool::NalUnit& u : au) {
            bytes += u.nal.size();
        }
        if (bytes > packet.data.size()) {
            Die("units larger than their packet", static_cast<long>(bytes));
        }
        tool::AccessUnit stripped = au;
        tool::RewriteCuva(stripped, nullptr);
        if (stripped.size() > au.size()) {
            Die("removing CUVA added a unit", static_cast<long>(stripped.size()));
        }
        if (analyser.Analyse(au, false, pic, &problem)) {
            pic.order = {0, packet.pts};
            ++pushed;
            order.Push(std::move(pic), 4);
        }
    }
    order.Flush();
    if (emitted != pushed) {
        Die("pictures lost or repeated by the reorder buffer", emitted - pushed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tool::QuietAvLog();
    for (tool::ContainerFamily f : {tool::ContainerFamily::kMatroska, tool::ContainerFamily::kMp4,
                                    tool::ContainerFamily::kMpegTs}) {
        const std::string problem = tool::CheckContainerBytes(data, size, f);
        if (problem.find('\n') != std::string::npos) {
            Die("a structure message of several lines");
        }
    }
    tool::FamilyOfHead(data, size);
    try {
        RunDemuxer(data, size);
    } catch (const tool::Error&) {
        // A refused input: the message is the tool's.
    }
    return 0;
}
