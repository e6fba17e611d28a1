// tavrel plot: runs a sequence up to the chosen frame and writes that frame's SVG picture.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "cli/frame_input.h"
#include "cli/options.h"
#include "cli/pictures.h"
#include "frames/frame.h"
#include "frames/frame_source.h"
#include "frames/frame_stats.h"
#include "frames/runner.h"
#include "stream/Clip.h"
#include "tavrel/metadata.h"
#include "view/drawing.h"
#include "view/frame_plot.h"
#include "view/timeline.h"

namespace tool {
namespace {

// Draws either the tables of one frame or a timeline of a whole sequence, as SVG or PNG. The
// callback turns the raw option text into typed values and calls RunPlot, which hands over to
// RunTimeline when a timeline is asked for. For a single frame, every frame up to the chosen one
// runs on one engine, since earlier frames affect later tables, and only the last one run is kept.
// A timeline repeats the sequence once per screen peak, each time with a new runner, and collects
// all runs in one drawing.
struct PlotOptions {
    std::string input = "-";
    std::string output;
    // -1 means the last frame of the input, whose index is not known until the input has been
    // read.
    int frame = -1;
    bool keepGoing = false;
    bool timeline = false;
    std::string format = "svg";
    // Tells an explicit svg from the default one. When it is false, an empty format is passed on
    // and the output's name can choose PNG.
    bool formatGiven = false;
    std::string frames;
    double peak = 0;
    std::string peakList;       // --peak as given
    std::vector<double> peaks;  // --timeline: one run per screen
    bool noPictures = false;
};

// "300,600,1000" as its parts; "" as none.
std::vector<std::string> SplitPeaks(const std::string& text) {
    std::vector<std::string> parts;
    size_t at = 0;
    // "300,600" gives "300" with at moving to 4, then "600" with at moving to 8, past the length
    // of 7, which ends the loop. The bound includes size(), so "300," also yields a final empty
    // part, and the validator sees it rather than losing it.
    while (!text.empty() && at <= text.size()) {
        // find returns npos when no comma is left; min turns that into the end of the text.
        const size_t comma = std::min(text.find(',', at), text.size());
        parts.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return parts;
}

void RunTimeline(const PlotOptions& opt) {
    const FrameRange range = opt.frames.empty() ? FrameRange{} : ParseFrameRange(opt.frames);
    Timeline timeline;
    // Without --peak there is still one run, with a peak of 0; an empty list would run nothing.
    const std::vector<double> peaks = opt.peaks.empty() ? std::vector<double>{0} : opt.peaks;
    // A clip: the measured share of clipped pixels on each screen, from the render pass.
    const bool clip =
        !opt.noPictures && opt.input != "-" && ProbeClip(opt.input) != ClipKind::kNone;
    for (size_t k = 0; k < peaks.size(); ++k) {
        // Measured anew for each screen, because the share depends on the peak. For input that is
        // not a clip, or with --no-pictures, the vector is empty and the size test below adds no
        // share.
        const std::vector<double> shares =
            clip ? MeasureClippedShares(opt.input, peaks[k]) : std::vector<double>{};
        // A new runner per screen, so that no state from the previous screen's last frame reaches
        // the next one's first.
        StatsRunner runner;
        RunInputStats(opt.input, range, peaks[k], runner, [&](const FrameStats& s) {
            timeline.Add(s, k);
            if (s.index < shares.size()) {
                timeline.AddClippedShare(s.index, shares[s.index], k);
            }
        });
    }
    if (timeline.frames() == 0) {
        throw Error(opt.input + ": no frames" +
                    (opt.frames.empty() ? "" : " in --frames " + opt.frames));
    }
    const std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
        timeline.Svg(opt.input + ": " + std::to_string(timeline.frames()) + " frame(s)");
    WriteDrawing(opt.output, opt.formatGiven ? opt.format : "", svg);
}

void RunPlot(const PlotOptions& opt) {
    // Done before the branch, so it covers the timeline as well.
    DeclareInputs({opt.input}, opt.output);
    if (opt.timeline) {
        RunTimeline(opt);
        return;
    }
    // The frames run in order up to the chosen one (or to the end); only the current one is
    // kept.
    SourceOptions source;
    source.peak = opt.peak;
    LogCapture log(false);
    FrameRunner runner(log);
    FrameInput f;
    FrameResult r;
    size_t count = 0;
    std::string refused;  // the first frame before the drawn one that the library refused
    ReadInputFrames(opt.input, source, [&](Json&& doc, size_t index, InputShape) {
        // Looks at the previous frame's result before it is overwritten, so the drawn frame is
        // never recorded here; its own refusal is handled after the loop. The test on count skips
        // the first call, when r does not yet belong to a frame.
        if (r.status != 0 && refused.empty() && count > 0) {
            refused = f.name;
        }
        f = ParseFrame(doc, index);
        r = runner.Run(f);
        count = index + 1;
        // With --frame 2, indexes 0 and 1 return true and index 2 returns false, so f, r and the
        // engine all hold frame 2 and count is 3.
        return opt.frame < 0 || index < static_cast<size_t>(opt.frame);
    });
    if (!refused.empty() && !opt.keepGoing) {
        throw Error(refused +
                    ": ProcessHdrAlgos rejected the frame; --keep-going draws the later "
                    "frame anyway");
    }
    // This has to come before the messages below, which use count - 1; with a count of 0 that
    // would wrap around.
    if (count == 0) {
        throw Error(opt.input + ": no frames");
    }
    // An input of 5 frames has indexes 0 to 4, so --frame 5 is reported as one past the last and
    // --frame 7 as past the last.
    if (opt.frame >= 0 && count <= static_cast<size_t>(opt.frame)) {
        throw UsageError("--frame " + std::to_string(opt.frame) +
                         (count == static_cast<size_t>(opt.frame) ? ": one past the last frame"
                                                                  : ": past the last frame") +
                         "; the input has " + std::to_string(count) + " frame(s), 0 to " +
                         std::to_string(count - 1));
    }
    // Refused: the entry point's result, or (for CUVA content) the decoder's, since the engine
    // then runs on without the metadata and its tables look like any others.
    std::string refusal;
    if (r.status != 0) {
        refusal = "ProcessHdrAlgos rejected the frame (result " + std::to_string(r.status) + ")";
    } else if (f.cfg.contentType <= 1) {
        // Decoded again only for its verdict; meta is not used afterwards. The copy keeps the
        // frame unchanged for the drawing, and the log is paused around the call.
        tavrel::CuvaMetadata meta;
        hdmd::DynMetadata md = f.info.dynMetadata;
        log.pause(true);
        const int decoded = DecodeDynMetadata(&md, md.payloadLength, meta);
        log.pause(false);
        // Both signs of success are needed: a result of 0 and dynValid equal to 1.
        if (decoded != 0 || md.dynValid != 1) {
            refusal =
                "the decoder refused its CUVA metadata (result " + std::to_string(decoded) + ")";
        }
    }
    if (!refusal.empty() && !opt.keepGoing) {
        throw Error(f.name + ": " + refusal + "; --keep-going draws it, marked refused");
    }
    // Without --frame, one frame gives "frame 0, the only one" and five give "frame 4, the last of
    // 5". With --frame only the index is named, and a refusal is appended in either case.
    const std::string which =
        "frame " + std::to_string(count - 1) +
        (opt.frame < 0 ? (count == 1 ? ", the only one" : ", the last of " + std::to_string(count))
                       : "") +
        (refusal.empty() ? "" : ", refused: " + refusal);
    WriteDrawing(opt.output, opt.formatGiven ? opt.format : "",
                 FramePlotSvg(f, r, runner.engine(), which));
}

}  // namespace

void AddPlotCommand(CLI::App& app) {
    auto opt = std::make_shared<PlotOptions>();
    CLI::App* cmd = app.add_subcommand("plot", "Draw an SVG of the tables a frame fills");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Draw an SVG of a frame: tone curve (with the diagonal and the spline breakpoints), luma "
        "gain tables, saturation gains, EOTF, OETF and degamma; with --timeline, the whole "
        "sequence over the frame index");
    cmd->add_option("input", opt->input, "Frame file, or - for standard input")
        ->capture_default_str();
    cmd->add_option("--frame", opt->frame,
                    "Index of the frame to draw in a sequence (default: the last; earlier frames "
                    "run first)")
        ->check(FrameIndex());
    cmd->add_flag("--keep-going", opt->keepGoing,
                  "Draw the chosen frame although the library refused an earlier one");
    cmd->add_flag("--timeline", opt->timeline,
                  "Draw the whole sequence over the frame index instead: metadata, screen peak, "
                  "curve output and chosen set in nits, refused frames, curve changes, "
                  "saturation");
    cmd->add_flag("--no-pictures", opt->noPictures,
                  "With --timeline of a clip: leave out the render pass that measures the share "
                  "of clipped pixels");
    cmd->add_option("--frames", opt->frames,
                    "With --timeline: frames A..B-1 only (A:B, either end optional)")
        ->check(FrameRangeText());
    // Bound to a string, not a number, so that one option can take a comma-separated list; the
    // callback converts it after parsing.
    cmd->add_option("--peak", opt->peakList,
                    "Screen peak of every frame, nits; with --timeline several, as 300,600,1000, "
                    "drawn together")
        ->check(CLI::Validator(
            [](std::string& text) {
                // Each part is a copy, because a CLI11 validator may modify the string it is
                // given. The first error is returned, and an empty string means the list is
                // accepted.
                for (std::string part : SplitPeaks(text)) {
                    const std::string e = PeakNits()(part);
                    if (!e.empty()) {
                        return e;
                    }
                }
                return std::string();
            },
            "NITS[,NITS...]"));
    CLI::Option* format =
        cmd->add_option("--format,-f", opt->format,
                        "svg, or png (through rsvg-convert; also chosen by an output named .png)")
            ->check(CLI::IsMember({"svg", "png"}))
            ->capture_default_str();
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt, format]() {
        // Read in the callback because the count is known only after parsing. The option object
        // belongs to the command, so the captured pointer is valid while the app exists.
        opt->formatGiven = format->count() > 0;
        opt->peaks.clear();
        for (const std::string& part : SplitPeaks(opt->peakList)) {
            // stod throws on text that is not a number; the validator above has already checked
            // each part by the time this runs.
            opt->peaks.push_back(std::stod(part));
        }
        if (opt->peaks.size() > 1 && !opt->timeline) {
            throw CLI::ValidationError("--peak", "several screens are drawn with --timeline only");
        }
        // A single-frame drawing uses this one value, while the timeline reads the whole list.
        opt->peak = opt->peaks.empty() ? 0 : opt->peaks[0];
        RunPlot(*opt);
    });
}

}  // namespace tool
