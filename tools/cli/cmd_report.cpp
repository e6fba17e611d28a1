// tavrel report: one self-contained HTML page about a run of frames.
#include <memory>

#include "base/output.h"
#include "cli/commands.h"
#include "cli/frame_input.h"
#include "cli/options.h"
#include "frames/frame_source.h"
#include "frames/frame_stats.h"
#include "view/report.h"

namespace tool {
namespace {

struct ReportOptions {
    std::string input = "-";
    std::string output;
    std::string frames;
    double peak = 0;
};

void RunReport(const ReportOptions& opt) {
    DeclareInputs({opt.input}, opt.output);
    const FrameRange range = opt.frames.empty() ? FrameRange{} : ParseFrameRange(opt.frames);
    StatsRunner runner;
    Report report;
    RunInputStats(opt.input, range, opt.peak, runner,
                  [&](const FrameStats& s) { report.Add(s, runner); });
    if (report.frames() == 0) {
        throw Error(opt.input + ": no frames");
    }
    WriteOutput(opt.output, report.Html("tavrel report: " + opt.input + ", " +
                                        std::to_string(report.frames()) + " frame(s)"));
}

}  // namespace

void AddReportCommand(CLI::App& app) {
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
    cmd->callback([opt]() { RunReport(*opt); });
}

}  // namespace tool
