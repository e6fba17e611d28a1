/*
 * Turns the pictures of a clip into JSON frames and judges whether their CUVA payloads would
 * decode. ReadPictures drives the work: its callback builds a frame from the picture's metadata
 * and the clip's context, then moves it to the sink, whose result decides whether reading goes on.
 * DecoderRefusal runs the library's decoder on a payload, and here its answer only leads to a
 * warning. Frame names are a running index from 0.
 */
#include "stream/Extract.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>

#include "frames/syntax.h"
#include "stream/AnnexB.h"
#include "stream/Clip.h"
#include "tavrel/metadata.h"

namespace tool {
namespace {

constexpr int kTransferHlg = 18;

// Why the library's decoder would refuse the payload, or "".

// An empty JSON object with room for `members`: the members then go in without the object's
// storage growing (and moving every member) on the way.
Json ObjectFor(size_t members) {
    Json j = Json::object();
    j.get_ref<Json::object_t&>().reserve(members);
    return j;
}

Json StaticJson(const StaticInfo& s) {
    // Nine is the most this can hold: six members that are always set, one for mastering and two
    // for the primaries.
    Json j = ObjectFor(9);
    j["metadataFlag"] = 1;
    j["masteringFlag"] = s.mastering ? 1 : 0;
    j["contentLightFlag"] = s.contentLight ? 1 : 0;
    j["maxMasteringLum"] = s.maxMasteringLum;
    j["maxCll"] = s.maxCll;
    j["maxFall"] = s.maxFall;
    if (s.mastering) {
        // The minimum is stored in steps of 0.0001, so 50 becomes 0.005; the maximum is passed on
        // unscaled.
        j["minMasteringLum"] = s.minMasteringLum / 10000.0;
    }
    if (s.primaries) {
        j["masteringPrimaries"] = StaticPrimariesJson(s);
        // Chromaticities are stored in steps of 0.00002: 15635 becomes 0.3127.
        j["whitePoint"] = Json::array({s.whitePoint[0] / 50000.0, s.whitePoint[1] / 50000.0});
    }
    return j;
}

}  // namespace

std::string DecoderRefusal(const std::vector<uint8_t>& bytes) {
    // Must come first, as the start code message below reads bytes[0].
    if (bytes.empty()) {
        return "empty CUVA payload";
    }
    if (bytes.size() > static_cast<size_t>(hdmd::kDynPayloadCapacity)) {
        return "CUVA payload of " + std::to_string(bytes.size()) +
               " bytes is longer than the metadata record holds (" +
               std::to_string(hdmd::kDynPayloadCapacity) + ")";
    }
    tavrel::CuvaMetadata meta{};
    LogCapture log(false);
    DecodePayload(bytes, meta);
    if (meta.system_start_code != 1) {
        char code[8];
        std::snprintf(code, sizeof(code), "%02X", bytes[0]);
        return std::string("wrong start code ") + code +
               " in the CUVA payload (the decoder wants 01)";
    }
    // The length of the syntax depends on the decoded elements, so it can be checked only after
    // decoding. Ten bytes give 80 bits: a syntax of 80 passes, one of 81 is refused.
    const uint32_t bits = SyntaxBits(meta);
    if (bits > bytes.size() * 8) {
        return "CUVA payload shorter than its syntax (" + std::to_string(bytes.size() * 8) +
               " bits, the elements take " + std::to_string(bits) + ")";
    }
    return "";
}

Json StaticPrimariesJson(const StaticInfo& s) {
    Json p = Json::object();
    static const char* const kNames[3] = {"red", "green", "blue"};
    // Index 0 of `primary` is taken as red, 1 as green and 2 as blue.
    for (int c = 0; c < 3; ++c) {
        p[kNames[c]] = Json::array({s.primary[c][0] / 50000.0, s.primary[c][1] / 50000.0});
    }
    return p;
}

void ExtractFramesCounted(const std::string& path, ClipKind kind, const ExtractOptions& options,
                          const std::function<bool(Json&&, int64_t announced)>& sink) {
    uint64_t index = 0;
    ReadPictures(path, kind, [&](PictureMeta&& p, const ClipContext& ctx) {
        const std::string name = std::to_string(index);
        for (const std::string& w : p.warnings) {
            std::cerr << "tavrel: warning: " << path << ": frame " << name << ": " << OneLine(w)
                      << "\n";
        }
        // Room for name, pts, content, screen, static and dynamic.
        Json f = ObjectFor(6);
        f["name"] = name;
        double pts = 0;
        bool hasPts = false;
        if (p.hasPts) {
            pts = static_cast<double>(p.pts) * ctx.secondsPerTick;
            hasPts = true;
        } else if (ctx.secondsPerTick > 0) {
            // Without a timestamp each picture counts as one tick: at 0.04 seconds per tick,
            // picture 50 gets 2.0. With no tick length either, the frame has no pts.
            pts = static_cast<double>(index) * ctx.secondsPerTick;
            hasPts = true;
        }
        if (hasPts) {
            f["pts"] = pts;
        }
        const bool hlg = ctx.transfer == kTransferHlg;
        // Any transfer other than 18 gets the PQ names, including one that is not stated.
        f["content"] = p.hasCuva ? (hlg ? "cuva-hlg" : "cuva-pq") : (hlg ? "hlg" : "hdr10");
        if (options.peak > 0) {
            f["screen"] = Json{{"peak", options.peak}};
        }
        const StaticInfo st = WithContainerStatic(p.staticInfo, ctx.container.staticInfo);
        if (st.any()) {
            f["static"] = StaticJson(st);
        }
        if (p.hasCuva) {
            const std::string why = DecoderRefusal(p.cuva);
            if (!why.empty()) {
                std::cerr << "tavrel: warning: " << path << ": frame " << name << ": "
                          << OneLine(why) << "\n";
            }
            Json dynamic = ObjectFor(1);
            dynamic["hex"] = FormatHex(p.cuva);
            f["dynamic"] = std::move(dynamic);
        }
        // Advanced before the sink runs, since its result is returned straight away.
        ++index;
        return sink(std::move(f), ctx.container.frames);
    });
}

void ExtractFrames(const std::string& path, ClipKind kind, const ExtractOptions& options,
                   const std::function<bool(Json&&)>& sink) {
    ExtractFramesCounted(path, kind, options,
                         [&](Json&& f, int64_t) { return sink(std::move(f)); });
}

}  // namespace tool
