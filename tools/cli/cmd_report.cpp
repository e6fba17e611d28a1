// tavrel report: one self-contained HTML page about a run of frames.
#include <memory>

#include "base/output.h"
#include "cli/commands.h"
#include "cli/frame_input.h"
#include "cli/options.h"
#include "cli/pictures.h"
#include "frames/frame_source.h"
#include "frames/frame_stats.h"
#include "stream/Clip.h"
#include "view/report.h"

namespace tool {
namespace {

// Runs a frame file or a clip through the engine and collects the rows into one HTML page.
// RunReport works in passes that must not overlap: for a clip the clipped shares are measured
// first, then RunInputStats feeds the rows to the report, and then the picture strip is rendered
// from the scene starts the report has gathered. The page is written last, so an error in an
// earlier pass leaves no page behind.
constexpr size_t kStripScenes = 40;  // scenes in the picture strip, chosen evenly beyond it

struct ReportOptions {
    std::string input = "-";
    std::string output;
    std::string frames;
    double peak = 0;
    bool noPictures = false;
};

void RunReport(const ReportOptions& opt) {
    DeclareInputs({opt.input}, opt.output);
    const FrameRange range = opt.frames.empty() ? FrameRange{} : ParseFrameRange(opt.frames);
    Report report;
    // A clip: what the screen does to its pixels, measured by the render pass (before the frames
    // run here: the entry points serve one engine at a time).
    const bool clip =
        !opt.noPictures && opt.input != "-" && ProbeClip(opt.input) != ClipKind::kNone;
    // Looked up by frame index below. It is empty for standard input, for a file that is not a
    // clip and with --no-pictures.
    const std::vector<double> shares =
        clip ? MeasureClippedShares(opt.input, opt.peak) : std::vector<double>{};
    {
        // The enclosing block ends the runner's life before RenderStrip starts its own pass.
        StatsRunner runner;
        RunInputStats(opt.input, range, opt.peak, runner, [&](const FrameStats& row) {
            FrameStats s = row;
            // A frame beyond the measured pictures, or any frame when nothing was measured, keeps
            // the share that came with its row.
            if (s.index < shares.size()) {
                s.clippedPixelShare = shares[s.index];
            }
            report.Add(s, runner);
            report.AddClippedShare(s.index, s.clippedPixelShare);
        });
    }
    // Comes before the strip and the output, so a run without rows produces an error and not an
    // empty page.
    if (report.frames() == 0) {
        throw Error(opt.input + ": no frames");
    }
    if (clip) {
        // Needs the finished report: the scene starts and the frame count are complete only after
        // the run above.
        std::vector<StripPicture> strip =
            RenderStrip(opt.input, opt.peak, report.sceneStarts(), report.frames(), kStripScenes);
        // Counts the report's scenes, not the strip's pictures. With 100 scenes and 40 pictures
        // the note says "40 of 100 scenes, chosen evenly"; with 12 of each it leaves that out.
        const size_t scenes = report.sceneStarts().size();
        const std::string note =
            strip.empty()
                ? "The clip's pictures could not be rendered."
                : "A picture near the middle of each scene" +
                      std::string(scenes > strip.size()
                                      ? " (" + std::to_string(strip.size()) + " of " +
                                            std::to_string(scenes) + " scenes, chosen evenly)"
                                      : "") +
                      ": the tone-mapped screen beside the plain one (no tone mapping, "
                      "light clipped at the peak), and the tone-mapped screen in false "
                      "colour with the clipped pixels in magenta. Click one to show its "
                      "frame.";
        // The move gives the pictures away, so the note, which reads the strip's size, must be
        // built before this call.
        report.SetStrip(std::move(strip), note);
    }
    WriteOutput(opt.output, report.Html("tavrel report: " + opt.input + ", " +
                                        std::to_string(report.frames()) + " frame(s)"));
}

}  // namespace

void AddReportCommand(CLI::App& app) {
    // Shared with the callback, which runs after this function has returned.
    auto opt = std::make_shared<ReportOptions>();
    CLI::App* cmd = app.add_subcommand("report", "Write one self-contained HTML page of a run");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "One self-contained HTML page: the timeline, the summary of stats and, for a chosen "
        "frame, its curve, gain tables and decoded metadata");
    cmd->add_option("input", opt->input, "Frame file (JSON, JSON array or JSON Lines), or -")
        ->capture_default_str();
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->add_option("--frames", opt->frames, "Frames A..B-1 only (A:B, either end optional)")
        ->check(FrameRangeText());
    cmd->add_option("--peak", opt->peak, "Screen peak of every frame, nits")->check(PeakNits());
    cmd->add_flag("--no-pictures", opt->noPictures,
                  "For a clip: leave out the render pass (the measured share of clipped pixels "
                  "and the picture strip)");
    cmd->callback([opt]() { RunReport(*opt); });
}

}  // namespace tool
