// tavrel info: what a video file holds, from its packets alone (nothing is decoded).
#include <memory>

#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "stream/ClipInfo.h"

namespace tool {
namespace {

// Reads a clip's properties with ReadClipInfo and writes them as text or JSON; the subcommand's
// callback passes its parsed options to RunInfo, which does the reading and the writing in one
// step.
struct InfoOptions {
    std::string input;
    std::string format = "text";
    std::string output;
    bool quick = false;
};

void RunInfo(const InfoOptions& opt) {
    DeclareInputs({opt.input}, opt.output);
    const ClipInfo info = ReadClipInfo(opt.input, opt.quick);
    // The whole report is built before WriteOutput is called, so a failure while reading the clip
    // writes nothing. Any format other than json would come out as text.
    WriteOutput(opt.output, opt.format == "json" ? Dump(ClipInfoJson(info)) : ClipInfoText(info));
}

}  // namespace

void AddInfoCommand(CLI::App& app) {
    // Shared with the callback, because the parser fills these fields after this function has
    // returned.
    auto opt = std::make_shared<InfoOptions>();
    CLI::App* cmd = app.add_subcommand("info", "What a video file holds, without decoding it");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "One screen about a video file: container, codec, picture size and bit depth, frame "
        "rate, duration and frame count; transfer, primaries, matrix and range; the static "
        "metadata (mastering display primaries, white point and luminance, MaxCLL, MaxFALL); "
        "and the CUVA metadata's coverage (frames with it, the first and the last, distinct "
        "payloads, parameter sets and their target peaks). It reads every packet as extract "
        "does and decodes no picture; --quick reads the headers and the first two seconds");
    // Required, so unlike the frame commands there is no default of standard input.
    cmd->add_option("input", opt->input, "Video file (raw HEVC, MP4/MOV, Matroska/WebM, MPEG-TS)")
        ->required();
    // Limits the value to the two forms RunInfo tells apart.
    cmd->add_option("--format,-f", opt->format, "text or json")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
    cmd->add_flag("--quick", opt->quick,
                  "Read the headers and the first two seconds only (the frame count and duration "
                  "as the container states them)");
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt]() { RunInfo(*opt); });
}

}  // namespace tool
