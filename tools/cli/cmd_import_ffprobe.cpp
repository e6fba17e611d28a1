// tavrel import-ffprobe: the CUVA side data of an ffprobe -show_frames listing as tool frames.
#include <memory>

#include "base/common.h"
#include "cli/commands.h"
#include "frames/ffprobe.h"
#include "frames/syntax.h"

namespace tool {
namespace {

struct ImportOptions {
    std::string input = "-";
    std::string output;
    std::string content;
    double peak = 1000;
    bool jsonl = false;
};

// What no ffprobe listing can carry, said once in every imported frame.
const char* const kFfprobeLimits =
    "Imported from ffprobe -show_frames output. ffprobe keeps only the last spline segment of "
    "each parameter set (printing it once per segment) and reads 3Spline_enable_flag only when "
    "base_enable_flag is 1, so sets with two segments lose their first one and streams with a "
    "set without base parameters are misread; decode the payload itself where that matters.";

void RunImport(const ImportOptions& opt) {
    const std::vector<ImportedFrame> frames = ParseFfprobeFrames(ReadText(opt.input));
    if (frames.empty()) {
        throw Error(opt.input + ": no CUVA dynamic-metadata side data found");
    }
    std::string out;
    Json all = Json::array();
    for (const ImportedFrame& f : frames) {
        Json frame = Json::object();
        frame["name"] = "ffprobe frame " + std::to_string(f.frameIndex);
        Json comment = Json::array({kFfprobeLimits});
        for (const std::string& n : f.notes) {
            comment.push_back(n);
        }
        frame["comment"] = comment;
        std::string content = opt.content;
        if (content.empty()) {
            content = f.colorTransfer == "arib-std-b67" ? "cuva-hlg" : "cuva-pq";
        }
        frame["content"] = content;
        frame["screen"] = Json{{"peak", opt.peak}};
        try {
            JsonToMetadata(f.elements);
        } catch (const Error& e) {
            throw Error("ffprobe frame " + std::to_string(f.frameIndex) + ": " + e.what());
        }
        frame["dynamic"] = Json{{"elements", f.elements}};
        if (opt.jsonl) {
            out += frame.dump() + "\n";
        } else {
            all.push_back(frame);
        }
    }
    WriteOutput(opt.output, opt.jsonl ? out : Dump(all));
}

}  // namespace

void AddImportFfprobeCommand(CLI::App& app) {
    auto opt = std::make_shared<ImportOptions>();
    CLI::App* cmd = app.add_subcommand(
        "import-ffprobe",
        "Turn the CUVA side data of every frame in `ffprobe -show_frames -of default` output into "
        "frames of the tool's frame format (a JSON array, or JSON Lines)");
    cmd->add_option("input", opt->input, "ffprobe output file, or - for standard input")
        ->capture_default_str();
    cmd->add_option("--peak", opt->peak, "Screen peak of the frames, nits")->capture_default_str();
    cmd->add_option("--content", opt->content,
                    "cuva-pq or cuva-hlg (default: from each frame's color_transfer, cuva-pq "
                    "unless it is arib-std-b67)")
        ->check(CLI::IsMember({"cuva-pq", "cuva-hlg"}));
    cmd->add_flag("--jsonl", opt->jsonl, "Write JSON Lines, one frame per line");
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt]() { RunImport(*opt); });
}

}  // namespace tool
