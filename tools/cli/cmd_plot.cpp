// tavrel plot: runs a sequence up to the chosen frame and writes that frame's SVG picture.
#include <memory>

#include "base/common.h"
#include "cli/commands.h"
#include "frames/frame.h"
#include "frames/frame_source.h"
#include "frames/frame_stats.h"
#include "frames/runner.h"
#include "view/frame_plot.h"
#include "view/timeline.h"

namespace tool {
namespace {

struct PlotOptions {
    std::string input = "-";
    std::string output;
    int frame = -1;
    bool keepGoing = false;
    bool timeline = false;
    std::string format = "svg";
    std::string frames;
    double peak = 0;
};

void RunTimeline(const PlotOptions& opt) {
    const FrameRange range = opt.frames.empty() ? FrameRange{} : ParseFrameRange(opt.frames);
    SourceOptions source;
    source.peak = opt.peak;
    StatsRunner runner;
    Timeline timeline;
    ReadFrames(opt.input, source, [&](Json&& doc, size_t index, InputShape) {
        if (range.Past(index)) {
            return false;
        }
        const FrameStats s = runner.Run(doc, index);
        if (range.Contains(index)) {
            timeline.Add(s);
        }
        return true;
    });
    if (timeline.frames() == 0) {
        throw Error(opt.input + ": no frames" +
                    (opt.frames.empty() ? "" : " in --frames " + opt.frames));
    }
    const std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
        timeline.Svg(opt.input + ": " + std::to_string(timeline.frames()) + " frame(s)");
    if (opt.format == "png") {
        if (opt.output.empty() || opt.output == "-") {
            throw Error("--format png needs --output FILE");
        }
        WritePng(svg, opt.output);
        return;
    }
    WriteOutput(opt.output, svg);
}

void RunPlot(const PlotOptions& opt) {
    if (opt.timeline) {
        RunTimeline(opt);
        return;
    }
    InputShape shape;
    std::vector<Json> docs = ReadFrameDocuments(opt.input, &shape);
    if (docs.empty()) {
        throw Error(opt.input + ": no frames");
    }
    const int last = static_cast<int>(docs.size()) - 1;
    const int target = opt.frame < 0 ? last : opt.frame;
    if (target > last) {
        throw Error("--frame " + std::to_string(target) + ": the input has " +
                    std::to_string(docs.size()) + " frame(s)");
    }
    std::vector<FrameInput> inputs;
    for (int i = 0; i <= target; ++i) {
        inputs.push_back(ParseFrame(docs[static_cast<size_t>(i)], static_cast<size_t>(i)));
    }
    LogCapture log(false);
    FrameRunner runner(log);
    FrameResult r;
    for (size_t i = 0; i < inputs.size(); ++i) {
        r = runner.Run(inputs[i]);
        if (r.status != 0 && i + 1 < inputs.size() && !opt.keepGoing) {
            throw Error(inputs[i].name + ": ProcessHdrAlgos rejected the frame (result " +
                        std::to_string(r.status) + "); --keep-going draws the later frame anyway");
        }
    }
    const FrameInput& f = inputs.back();
    if (r.status != 0) {
        throw Error(f.name + ": ProcessHdrAlgos rejected the frame (result " +
                    std::to_string(r.status) + ")");
    }
    WriteOutput(opt.output, FramePlotSvg(f, r, runner.engine()));
}

}  // namespace

void AddPlotCommand(CLI::App& app) {
    auto opt = std::make_shared<PlotOptions>();
    CLI::App* cmd = app.add_subcommand("plot", "Draw an SVG of the tables a frame fills");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Draw an SVG of a frame: tone curve (with the diagonal and the spline breakpoints), luma "
        "gain tables, saturation gains, EOTF, OETF and degamma");
    cmd->add_option("input", opt->input, "Frame file, or - for standard input")
        ->capture_default_str();
    cmd->add_option("--frame", opt->frame,
                    "Index of the frame to draw in a sequence (default: the last; earlier frames "
                    "run first)");
    cmd->add_flag("--keep-going", opt->keepGoing,
                  "Draw the chosen frame although the library refused an earlier one");
    cmd->add_flag("--timeline", opt->timeline,
                  "Draw the whole sequence over the frame index instead: metadata, screen peak, "
                  "curve output and chosen set in nits, refused frames, curve changes, "
                  "saturation");
    cmd->add_option("--frames", opt->frames,
                    "With --timeline: frames A..B-1 only (A:B, either end optional)");
    cmd->add_option("--peak", opt->peak, "Screen peak of every frame, nits")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--format,-f", opt->format, "svg, or png (through rsvg-convert)")
        ->check(CLI::IsMember({"svg", "png"}))
        ->capture_default_str();
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt]() { RunPlot(*opt); });
}

}  // namespace tool
