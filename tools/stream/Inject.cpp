/*
 * Rewrites the CUVA messages of a clip in up to two passes. InjectPayloads first reads the
 * pictures in presentation order to map decode index to presentation index, then walks the access
 * units in decode order and looks up each payload through that map. RewriteClip runs the second
 * pass for raw streams and containers alike, into a temporary file that replaces the output on
 * Commit. RemoveCuvaMessages needs only that pass, as it uses no index.
 */
#include "stream/Inject.h"

#include <fstream>

#include "base/common.h"
#include "stream/AnnexB.h"
#include "stream/Clip.h"
#include "stream/OutputFile.h"
#include "stream/Rewrite.h"

namespace tool {
namespace {

// Calls `edit` with every access unit of `input` in decode order (index counts the access units
// that hold a picture, -1 for the others) and writes the result to `output` in the same form.
void RewriteClip(const std::string& input, ClipKind kind, const std::string& output, int64_t total,
                 const PictureProgress& progress,
                 const std::function<void(AccessUnit&, int64_t)>& edit) {
    OutputFile file(output);
    int64_t pictures = 0;
    // Has side effects: it advances the picture count and reports progress, so it must run exactly
    // once per access unit. Counting first slice segments makes a picture of several slices count
    // once.
    auto indexOf = [&](const AccessUnit& au) -> int64_t {
        for (const NalUnit& u : au) {
            if (IsFirstSliceSegment(u.nal)) {
                if (progress) {
                    progress(static_cast<uint64_t>(pictures + 1), total);
                }
                return pictures++;
            }
        }
        return -1;
    };
    if (kind == ClipKind::kAnnexB) {
        std::ifstream in(input, std::ios::binary);
        std::ofstream out(file.temp(), std::ios::binary);
        if (!in || !out) {
            throw Error(!in ? input + ": cannot open" : "cannot write " + output);
        }
        AnnexBReader reader(in, input);
        AccessUnitSplitter splitter;
        AccessUnit au;
        std::vector<uint8_t> bytes;
        auto put = [&](AccessUnit& unit) {
            edit(unit, indexOf(unit));
            bytes.clear();
            AppendAnnexB(unit, bytes);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        };
        NalUnit unit;
        while (reader.Next(unit)) {
            if (splitter.Push(std::move(unit), au)) {
                put(au);
            }
        }
        // The splitter gives up a unit only when the next one begins, so the last is still held
        // here.
        if (splitter.Finish(au)) {
            put(au);
        }
        // Bytes that belong to no NAL unit are copied too, to keep the end of the stream as it
        // was.
        const std::vector<uint8_t>& tail = reader.trailing();
        out.write(reinterpret_cast<const char*>(tail.data()),
                  static_cast<std::streamsize>(tail.size()));
        // Closing flushes the buffer, so a failed last write shows up in the test below, before
        // Commit.
        out.close();
        if (!out) {
            throw Error("cannot write " + output);
        }
    } else {
        RemuxContainer(input, file.temp(), output, [&](AccessUnit& au) { edit(au, indexOf(au)); });
    }
    file.Commit();
}

}  // namespace

void InjectPayloads(const std::string& input, const std::string& output,
                    const std::vector<std::optional<std::vector<uint8_t>>>& payloads,
                    const std::string& framesName, bool repeatLast,
                    const PictureProgress& progress) {
    if (payloads.empty()) {
        throw Error(framesName + ": no frames");
    }
    // Presentation index of every picture, by decode index.
    std::vector<uint32_t> rank;
    uint32_t shown = 0;
    const ClipKind kind = DetectClip(input);
    ReadPictures(input, kind, [&](PictureMeta&& p, const ClipContext&) {
        // Decode indices arrive out of order. Pictures decoded I P B and shown I B P come with
        // indices 0, 2, 1, which makes rank {0, 2, 1}.
        if (rank.size() <= p.decodeIndex) {
            rank.resize(p.decodeIndex + 1);
        }
        rank[p.decodeIndex] = shown++;
        return true;
    });
    // Surplus payloads are refused even with repeatLast.
    if (payloads.size() > rank.size() || (payloads.size() < rank.size() && !repeatLast)) {
        throw Error(
            framesName + " holds " + std::to_string(payloads.size()) + " frames but " + input +
            " has " + std::to_string(rank.size()) + " pictures" +
            (payloads.size() < rank.size() ? " (--repeat-last repeats the last frame)" : ""));
    }
    RewriteClip(input, kind, output, static_cast<int64_t>(rank.size()), progress,
                [&](AccessUnit& au, int64_t index) {
                    if (index < 0 || static_cast<size_t>(index) >= rank.size()) {
                        RewriteCuva(au, nullptr);
                        return;
                    }
                    size_t frame = rank[static_cast<size_t>(index)];
                    // With 3 payloads and 5 pictures, those shown at 3 and 4 get payload 2. An
                    // empty payload passes nullptr, which strips the picture's message.
                    frame = frame < payloads.size() ? frame : payloads.size() - 1;
                    RewriteCuva(au, payloads[frame] ? &*payloads[frame] : nullptr);
                });
}

void RemoveCuvaMessages(const std::string& input, const std::string& output,
                        const PictureProgress& progress) {
    RewriteClip(input, DetectClip(input), output, 0, progress,
                [](AccessUnit& au, int64_t) { RewriteCuva(au, nullptr); });
}

}  // namespace tool
