// tavrel inject and tavrel remove: CUVA messages written into, or stripped from, the pictures of an
// HEVC stream, MP4/MOV or Matroska/WebM file; every other byte of the stream is kept.
#include <memory>
#include <optional>

#include "base/Progress.h"
#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "frames/frame.h"
#include "frames/frame_source.h"
#include "stream/Inject.h"

namespace tool {
namespace {

struct InjectOptions {
    std::string input;
    std::string frames;
    std::string output;
    bool repeatLast = false;
};

void RunInject(const InjectOptions& opt) {
    // The clip may be replaced in place: it is read whole before the new one takes its name.
    DeclareInputs({opt.frames}, opt.output);
    ClipOutputFormOf(opt.output);
    // The payload of each frame, read one frame at a time so that only the payloads are kept; a
    // frame without "dynamic" leaves its picture without CUVA.
    std::vector<std::optional<std::vector<uint8_t>>> payloads;
    ReadFrames(opt.frames, SourceOptions{}, [&](Json&& doc, size_t index, InputShape) {
        FrameInput f = ParseFrame(doc, index);
        if (!doc.contains("dynamic")) {
            payloads.emplace_back();
            return true;
        }
        const hdmd::DynMetadata& md = f.info.dynMetadata;
        // The payload as the frame gives it (a payloadLength member may shorten it).
        const size_t n = md.payloadLength <= 0 ? 0
                         : md.payloadLength > hdmd::kDynPayloadCapacity
                             ? static_cast<size_t>(hdmd::kDynPayloadCapacity)
                             : static_cast<size_t>(md.payloadLength);
        payloads.emplace_back(std::vector<uint8_t>(md.payload, md.payload + n));
        return true;
    });
    Progress progress("inject");
    InjectPayloads(opt.input, opt.output, payloads, opt.frames, opt.repeatLast,
                   [&](uint64_t done, int64_t total) { progress.Update(done, total); });
}

}  // namespace

void AddInjectCommands(CLI::App& app) {
    auto opt = std::make_shared<InjectOptions>();
    CLI::App* cmd = app.add_subcommand("inject", "Put frames' CUVA payloads into a clip");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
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
    CLI::App* rm = app.add_subcommand("remove", "Strip every CUVA message from a clip");
    rm->footer(
        "Strip every CUVA message from an HEVC stream, MP4/MOV or Matroska/WebM file; nothing else "
        "changes");
    rm->add_option("input", ropt->input, "Video file")->required();
    rm->add_option("--output,-o", ropt->output, "Output video file")->required();
    rm->callback([ropt]() {
        ClipOutputFormOf(ropt->output);
        Progress progress("remove");
        RemoveCuvaMessages(ropt->input, ropt->output,
                           [&](uint64_t done, int64_t total) { progress.Update(done, total); });
    });
}

}  // namespace tool
