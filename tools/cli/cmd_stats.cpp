// tavrel stats: one row per frame of what the frame did in the engine, streamed as CSV or JSON
// Lines, and a summary of the run.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include "base/Progress.h"
#include "base/output.h"
#include "cli/commands.h"
#include "cli/frame_input.h"
#include "cli/options.h"
#include "cli/pictures.h"
#include "frames/frame_source.h"
#include "frames/frame_stats.h"
#include "stream/Clip.h"

namespace tool {
namespace {

struct StatsOptions {
    std::string input = "-";
    std::string format = "csv";
    bool formatGiven = false;
    std::string output;
    std::string frames;
    double peak = 0;
    bool summary = false;
    bool noPictures = false;
};

void RunStats(const StatsOptions& opt) {
    DeclareInputs({opt.input}, opt.output);
    const FrameRange range = opt.frames.empty() ? FrameRange{} : ParseFrameRange(opt.frames);
    OutputStream output(opt.output);
    std::ostream* out = &output.out();
    const std::string format = JsonFormatFor(opt.output, opt.format, opt.formatGiven);
    const bool csv = format == "csv";
    const bool array = format == "json";
    // The header goes out with the first row, so that a run failing on its first frame writes
    // nothing.
    bool header = !csv;
    // A clip: the measured share of clipped pixels from the render pass, which runs first (the
    // entry points serve one engine at a time).
    const std::vector<double> shares =
        !opt.noPictures && opt.input != "-" && ProbeClip(opt.input) != ClipKind::kNone
            ? MeasureClippedShares(opt.input, opt.peak)
            : std::vector<double>{};
    StatsRunner runner;
    StatsSummary summary;
    Progress progress("stats", "frames");
    const int64_t total = progress.shown() ? CountInputFrames(opt.input) : 0;
    RunInputStats(opt.input, range, opt.peak, runner, [&](const FrameStats& row) {
        progress.Update(row.index + 1, total);
        FrameStats s = row;
        if (s.index < shares.size()) {
            s.clippedPixelShare = shares[s.index];
        }
        if (!header) {
            *out << StatsCsvHeader();
            header = true;
        }
        if (array) {
            *out << (summary.frames() == 0 ? "[\n  " : ",\n  ") << StatsToJson(s).dump();
        } else {
            *out << (csv ? StatsToCsv(s) : StatsToJson(s).dump() + "\n");
        }
        summary.Add(s);
    });
    if (!header) {
        *out << StatsCsvHeader();
    }
    if (array) {
        *out << (summary.frames() == 0 ? "[]\n" : "\n]\n");
    }
    progress.Clear();
    output.Finish();
    if (opt.summary || isatty(STDERR_FILENO) != 0) {
        std::cerr << summary.ToText();
    }
}

}  // namespace

void AddStatsCommand(CLI::App& app) {
    auto opt = std::make_shared<StatsOptions>();
    CLI::App* cmd = app.add_subcommand("stats", "One row per frame of what the engine did with it");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "One row per frame of what the frame did in the engine (metadata, chosen parameter set, "
        "curve in nits, luma gains, saturation, whether the tables changed), streamed, and a "
        "summary of the run");
    cmd->add_option("input", opt->input, "Frame file (JSON, JSON array or JSON Lines), or -")
        ->capture_default_str();
    CLI::Option* format =
        cmd->add_option("--format,-f", opt->format,
                        "csv, jsonl or json (an array); an output named .json or .jsonl chooses")
            ->check(CLI::IsMember({"csv", "jsonl", "json"}))
            ->capture_default_str();
    cmd->add_option("--output,-o", opt->output, "Write the rows to this file");
    cmd->add_option("--frames", opt->frames,
                    "Rows for frames A..B-1 only (A:B, either end optional; earlier frames still "
                    "run)")
        ->check(FrameRangeText());
    cmd->add_option("--peak", opt->peak, "Screen peak of every frame, nits")->check(PeakNits());
    cmd->add_flag("--no-pictures", opt->noPictures,
                  "For a clip: leave out the render pass that measures the share of clipped "
                  "pixels");
    cmd->add_flag("--summary", opt->summary,
                  "Print the summary on standard error (also done when it is a terminal)");
    cmd->callback([opt, format]() {
        opt->formatGiven = format->count() > 0;
        RunStats(*opt);
    });
}

}  // namespace tool
