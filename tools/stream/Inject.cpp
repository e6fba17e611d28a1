#include "stream/Inject.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>

#include "base/common.h"
#include "stream/AnnexB.h"
#include "stream/Clip.h"
#include "stream/Nal.h"
#include "stream/OutputFile.h"
#include "stream/Rewrite.h"

namespace tool {

ClipOutputForm ClipOutputFormOf(const std::string& output) {
    // A folder, a device or a pipe is refused for what it is before its name is looked at.
    struct stat st {};
    if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        OutputFile refused(output);
    }
    const size_t slash = output.find_last_of('/');
    const size_t dot = output.find_last_of('.');
    std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                          ? output.substr(dot + 1)
                          : "";
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext == "mkv" || ext == "webm") {
        return ClipOutputForm::kMatroska;
    }
    if (ext == "mp4" || ext == "mov") {
        return ClipOutputForm::kMp4;
    }
    if (ext == "hevc" || ext == "h265" || ext == "265") {
        return ClipOutputForm::kAnnexB;
    }
    throw UsageError("--output " + output +
                     ": the name says which clip is written: .mkv or .webm (Matroska), .mp4 or "
                     ".mov (MP4), .hevc, .h265 or .265 (a raw HEVC stream)");
}

namespace {

// Reads the clip as extract does, so that a clip extract refuses is refused here too, before
// anything is written; returns the presentation index of every picture by decode index. For a
// container it also reads every HEVC packet: one that holds nothing but CUVA messages would be
// left empty, and a muxer drops an empty packet, so the run is refused naming it.
std::vector<uint32_t> CheckClip(const std::string& input, ClipKind kind, ClipOutputForm form) {
    if (kind == ClipKind::kAnnexB && form != ClipOutputForm::kAnnexB) {
        throw UsageError(input +
                         " is a raw HEVC stream, written again as one: name the output .hevc, "
                         ".h265 or .265");
    }
    std::vector<uint32_t> rank;
    uint32_t shown = 0;
    ReadPictures(input, kind, [&](PictureMeta&& p, const ClipContext&) {
        if (rank.size() <= p.decodeIndex) {
            rank.resize(p.decodeIndex + 1);
        }
        rank[p.decodeIndex] = shown++;
        return true;
    });
    if (kind == ClipKind::kContainer) {
        Demuxer demux(input);
        ContainerPacket packet;
        AccessUnit au;
        for (int64_t n = 0; demux.Next(packet); ++n) {
            if (!demux.Split(packet, au)) {
                throw Error(input + ": HEVC packet " + std::to_string(n) +
                            " is damaged (its NAL unit sizes run past its end)");
            }
            bool picture = false;
            for (const NalUnit& u : au) {
                picture = picture || IsVcl(NalType(u.nal));
            }
            if (picture) {
                continue;
            }
            RewriteCuva(au, nullptr);
            if (au.empty()) {
                throw Error(input + ": HEVC packet " + std::to_string(n) +
                            " (decode order) holds only CUVA metadata and no picture; without "
                            "it the packet would be dropped");
            }
        }
    }
    return rank;
}

// Calls `edit` with every access unit of `input` in decode order (index counts the access units
// that hold a picture, -1 for the others) and writes the result to `output` in the same form.
void RewriteClip(const std::string& input, ClipKind kind, ClipOutputForm form,
                 const std::string& output, int64_t total, const PictureProgress& progress,
                 const std::function<void(AccessUnit&, int64_t)>& edit) {
    // The input was read whole by CheckClip; it may be the output, replaced when complete.
    OutputFile file(output, true);
    int64_t pictures = 0;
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
        if (splitter.Finish(au)) {
            put(au);
        }
        const std::vector<uint8_t>& tail = reader.trailing();
        out.write(reinterpret_cast<const char*>(tail.data()),
                  static_cast<std::streamsize>(tail.size()));
        out.close();
        if (!out) {
            throw Error("cannot write " + output);
        }
    } else if (form == ClipOutputForm::kAnnexB) {
        // The HEVC stream of the container alone, the decoder configuration's parameter sets
        // first.
        Demuxer demux(input);
        std::ofstream out(file.temp(), std::ios::binary);
        if (!out) {
            throw Error("cannot write " + output);
        }
        std::vector<uint8_t> bytes;
        AppendAnnexB(demux.info().parameterSets, bytes);
        ContainerPacket packet;
        AccessUnit au;
        while (demux.Next(packet)) {
            if (!demux.Split(packet, au)) {
                throw Error(input + ": damaged HEVC packet (NAL unit sizes do not fit)");
            }
            edit(au, indexOf(au));
            AppendAnnexB(au, bytes);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            bytes.clear();
        }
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
    const ClipOutputForm form = ClipOutputFormOf(output);
    const ClipKind kind = DetectClip(input);
    // Presentation index of every picture, by decode index.
    const std::vector<uint32_t> rank = CheckClip(input, kind, form);
    if (payloads.size() > rank.size() || (payloads.size() < rank.size() && !repeatLast)) {
        throw Error(
            framesName + " holds " + std::to_string(payloads.size()) + " frames but " + input +
            " has " + std::to_string(rank.size()) + " pictures" +
            (payloads.size() < rank.size() ? " (--repeat-last repeats the last frame)" : ""));
    }
    RewriteClip(input, kind, form, output, static_cast<int64_t>(rank.size()), progress,
                [&](AccessUnit& au, int64_t index) {
                    if (index < 0 || static_cast<size_t>(index) >= rank.size()) {
                        RewriteCuva(au, nullptr);
                        return;
                    }
                    size_t frame = rank[static_cast<size_t>(index)];
                    frame = frame < payloads.size() ? frame : payloads.size() - 1;
                    RewriteCuva(au, payloads[frame] ? &*payloads[frame] : nullptr);
                });
}

void RemoveCuvaMessages(const std::string& input, const std::string& output,
                        const PictureProgress& progress) {
    const ClipOutputForm form = ClipOutputFormOf(output);
    const ClipKind kind = DetectClip(input);
    const std::vector<uint32_t> rank = CheckClip(input, kind, form);
    RewriteClip(input, kind, form, output, static_cast<int64_t>(rank.size()), progress,
                [](AccessUnit& au, int64_t) { RewriteCuva(au, nullptr); });
}

}  // namespace tool
