// tavrel inject and tavrel remove: CUVA messages written into, or stripped from, the pictures of an
// HEVC stream, MP4/MOV or Matroska/WebM file; every other byte of the stream is kept.
#include <fstream>
#include <memory>

#include "base/common.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "frames/frame.h"
#include "stream/AnnexB.h"
#include "stream/Clip.h"
#include "stream/OutputFile.h"
#include "stream/Rewrite.h"

namespace tool {
namespace {

struct InjectOptions {
    std::string input;
    std::string frames;
    std::string output;
    bool repeatLast = false;
};

// Calls `edit` with every access unit of `input` in decode order (index counts the access units
// that hold a picture, -1 for the others) and writes the result to `output` in the same form.
void Rewrite(const char* what, const std::string& input, const std::string& output, int64_t total,
             const std::function<void(AccessUnit&, int64_t)>& edit) {
    const ClipKind kind = DetectClip(input);
    OutputFile file(output);
    Progress progress(what);
    int64_t pictures = 0;
    auto indexOf = [&](const AccessUnit& au) -> int64_t {
        for (const NalUnit& u : au) {
            if (IsVcl(NalType(u.nal))) {
                progress.Update(static_cast<uint64_t>(pictures + 1), total);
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
    } else {
        RemuxContainer(input, file.temp(), output, [&](AccessUnit& au) { edit(au, indexOf(au)); });
    }
    file.Commit();
}

void RunInject(const InjectOptions& opt) {
    InputShape shape;
    const std::vector<Json> docs = ReadFrameDocuments(opt.frames, &shape);
    // The payload of each frame; a frame without "dynamic" leaves its picture without CUVA.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> payloads;
    for (size_t i = 0; i < docs.size(); ++i) {
        FrameInput f = ParseFrame(docs[i], i);
        if (!docs[i].contains("dynamic")) {
            payloads.emplace_back();
            continue;
        }
        const hdmd::DynMetadata& md = f.info.dynMetadata;
        const size_t n = md.payloadLength > 0 ? static_cast<size_t>(md.payloadLength) : 0;
        payloads.push_back(std::make_unique<std::vector<uint8_t>>(md.payload, md.payload + n));
    }
    if (payloads.empty()) {
        throw Error(opt.frames + ": no frames");
    }
    // Presentation index of every picture, by decode index.
    std::vector<uint32_t> rank;
    uint32_t shown = 0;
    ReadPictures(opt.input, [&](PictureMeta&& p, const ClipContext&) {
        if (rank.size() <= p.decodeIndex) {
            rank.resize(p.decodeIndex + 1);
        }
        rank[p.decodeIndex] = shown++;
        return true;
    });
    if (payloads.size() > rank.size() || (payloads.size() < rank.size() && !opt.repeatLast)) {
        throw Error(
            opt.frames + " holds " + std::to_string(payloads.size()) + " frames but " + opt.input +
            " has " + std::to_string(rank.size()) + " pictures" +
            (payloads.size() < rank.size() ? " (--repeat-last repeats the last frame)" : ""));
    }
    Rewrite("inject", opt.input, opt.output, static_cast<int64_t>(rank.size()),
            [&](AccessUnit& au, int64_t index) {
                if (index < 0 || static_cast<size_t>(index) >= rank.size()) {
                    RewriteCuva(au, nullptr);
                    return;
                }
                size_t frame = rank[static_cast<size_t>(index)];
                frame = frame < payloads.size() ? frame : payloads.size() - 1;
                RewriteCuva(au, payloads[frame].get());
            });
}

}  // namespace

void AddInjectCommands(CLI::App& app) {
    auto opt = std::make_shared<InjectOptions>();
    CLI::App* cmd = app.add_subcommand(
        "inject",
        "Put each frame's CUVA payload into the matching picture (presentation order) of an HEVC "
        "stream, MP4/MOV or Matroska/WebM file, replacing the CUVA messages there; nothing else "
        "changes");
    cmd->add_option("input", opt->input, "Video file")->required();
    cmd->add_option("frames", opt->frames,
                    "Frames (JSON Lines, a JSON array or one frame), one "
                    "per picture; - for standard input")
        ->required();
    cmd->add_option("--output,-o", opt->output, "Output video file")->required();
    cmd->add_flag("--repeat-last", opt->repeatLast,
                  "Give the pictures after the last frame the last frame's payload");
    cmd->callback([opt]() { RunInject(*opt); });

    auto ropt = std::make_shared<InjectOptions>();
    CLI::App* rm = app.add_subcommand(
        "remove",
        "Strip every CUVA message from an HEVC stream, MP4/MOV or Matroska/WebM file; "
        "nothing else changes");
    rm->add_option("input", ropt->input, "Video file")->required();
    rm->add_option("--output,-o", ropt->output, "Output video file")->required();
    rm->callback([ropt]() {
        Rewrite("remove", ropt->input, ropt->output, 0,
                [](AccessUnit& au, int64_t) { RewriteCuva(au, nullptr); });
    });
}

}  // namespace tool
