// tavrel plot: an SVG picture of what a frame built: the tone curve, the luma gain tables, the
// saturation gains and the EOTF, OETF and degamma tables.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "common.h"
#include "frame.h"
#include "svg.h"

namespace tool {
namespace {

// Draws one frame as a page of panels. RunPlot parses the frames up to the chosen one and runs
// them in order through a single FrameRunner, then FramePanels builds the panels. The table panels
// read the registers in the FrameResult, while ToneCurvePanel evaluates the curve on the live
// engine, so both must come from the same, last frame. The content type decides which curve is
// drawn and how the luma tables are labelled.
struct PlotOptions {
    std::string input = "-";
    std::string output;
    int frame = -1;
};

// The format must take exactly one double. Text beyond 63 characters would be cut, as snprintf
// stays within the buffer and ends it with a null.
std::string Short(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

Panel ToneCurvePanel(const FrameInput& f, tavrel::TavrelAlgo& e) {
    Panel p;
    p.id = "tone-curve";
    const uint32_t t = f.cfg.contentType;
    if (t == 4) {
        // SDR: the content table maps odd 8-bit input levels to output levels.
        p.title = "SDR content table";
        p.xLabel = "input level / 255";
        p.yLabel = "output level / 255";
        // The 128 entries stand for the odd levels: k = 0 is plotted at 1/255 and k = 127 at
        // 255/255, so the curve reaches the right edge but starts just off the left one.
        for (int k = 0; k < 128; ++k) {
            p.curve.emplace_back((2 * k + 1) / 255.0, e.sdrTable[k] / 255.0);
        }
        p.note = "table byte k is the output for input level 2k+1";
        p.reference = true;
        p.referenceLabel = "identity";
        return p;
    }
    p.title = "Tone curve";
    p.xLabel = "input (PQ)";
    p.yLabel = "output (PQ)";
    p.reference = true;
    p.referenceLabel = "diagonal (no tone mapping)";
    const tavrel::cuva_curve& c = e.toneCurve;
    // Types 2 and 3 are evaluated with CalcCurveHDR, which takes just the input; the others use
    // CalcCurve with the parameters in toneCurve.
    const bool knee = t == 2 || t == 3;
    // 513 points, as both ends are included: i = 0 gives 0 and i = 512 gives exactly 1. Steps of
    // 1/512 are exact in float.
    for (int i = 0; i <= 512; ++i) {
        const float x = static_cast<float>(i) / 512.0f;
        const float y = knee ? e.CalcCurveHDR(x) : e.CalcCurve(x, &e.toneCurve);
        p.curve.emplace_back(x, y);
    }
    if (knee) {
        // The note shows 0.000 when the engine holds no positive peak. The return below leaves out
        // the parameters and markers, which belong to the other curve.
        p.note = "knee curve for static metadata, screen peak PQ " +
                 Short("%.3f", e.maxDisplayPq > 0 ? e.maxDisplayPq : 0);
        return p;
    }
    p.note = "p " + Short("%.3g", c.p) + ", m " + Short("%.3g", c.m) + ", a " + Short("%.3g", c.a) +
             ", b " + Short("%.3g", c.b) + ", n " + Short("%.3g", c.n) + ", mode " +
             std::to_string(c.curveMode) + "; screen PQ " + Short("%.3f", e.maxDisplayPq);
    // Marks three breakpoints at a time. The height is computed with the same function as the
    // curve, so the markers lie on the drawn line.
    auto mark = [&](const float* th) {
        for (int k = 0; k < 3; ++k) {
            p.markers.emplace_back(th[k], e.CalcCurve(th[k], &e.toneCurve));
        }
    };
    // Each spline area is marked just when it is enabled; with both off the panel has no markers.
    if (c.areaSplineEnable) {
        mark(c.areaTh);
    }
    if (c.highAreaSplineEnable) {
        mark(c.highAreaTh);
    }
    p.markerLabel = "spline breakpoints";
    return p;
}

std::vector<Panel> FramePanels(const FrameInput& f, const FrameResult& r, tavrel::TavrelAlgo& e) {
    std::vector<Panel> panels;
    const uint32_t t = f.cfg.contentType;
    // Content types above 4 get no tone curve panel, so the page has six panels instead of seven.
    if (t <= 4) {
        panels.push_back(ToneCurvePanel(f, e));
    }
    const hdmd::HdrRegister& g = r.reg;
    const bool sdr = t == 4;
    std::vector<double> x, y;
    for (int i = 0; i < hdmd::kLumaFineSize; ++i) {
        // For SDR the position is the plain entry index; otherwise LumaFineCode turns the index
        // into the input code it stands for. The axis label switches on the same condition and has
        // to stay in step.
        x.push_back(sdr ? i : LumaFineCode(i));
        y.push_back(g.lumaLutFine[i]);
    }
    // 1024 is the unit of the gain tables: an entry of 1536 reads as a gain of 1.5.
    panels.push_back(TablePanel("luma-fine", "Luma gains, fine table (lumaLutFine)",
                                sdr ? "entry" : "input code (16-bit, linear^(1/1.8))",
                                "gain (entry / 1024)", x, y, 1024, 0));
    // The two vectors are reused for every table and must be emptied first, or the points of the
    // previous panel would be drawn again in this one.
    x.clear();
    y.clear();
    for (int i = 0; i < hdmd::kLumaCoarseSize; ++i) {
        x.push_back(sdr ? i : LumaCoarseCode(i));
        y.push_back(g.lumaLutCoarse[i]);
    }
    panels.push_back(TablePanel("luma-coarse", "Luma gains, coarse table (lumaLutCoarse)",
                                sdr ? "input level (8-bit)" : "input code (16-bit, linear^(1/1.8))",
                                "gain (entry / 1024)", x, y, 1024, 0));
    x.clear();
    y.clear();
    for (int j = 0; j < hdmd::kSatSize; ++j) {
        x.push_back(SaturationLevel(j));
        y.push_back(g.satLut[j]);
    }
    panels.push_back(TablePanel("saturation", "Saturation gains (satLut)", "input (PQ)",
                                "gain (entry / 1024)", x, y, 1024, 0));
    x.clear();
    y.clear();
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        // The entries are not placed by index: SegmentInput works out the input position of entry
        // k from the table's header, with 1023 as the top 10-bit code.
        x.push_back(SegmentInput(g.eotfHeader, k, 1023));
        y.push_back(g.eotfLut[k]);
    }
    panels.push_back(TablePanel("eotf", "EOTF (eotfLut)", "input code (10-bit)",
                                "linear^(1/1.8) code (16-bit)", x, y, 1, 65535));
    // Fixes the axis at the full input range, whatever position the last entry has. This has to
    // follow the push_back, since back() is the panel just added.
    panels.back().xMax = 1023;
    x.clear();
    y.clear();
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        // Same scheme as the EOTF, but the input is now the 16-bit code that the EOTF puts out,
        // hence the limit of 65535.
        x.push_back(SegmentInput(g.oetfHeader, k, 65535));
        y.push_back(g.oetfLut[k]);
    }
    panels.push_back(TablePanel("oetf", "OETF (oetfLut)", "linear^(1/1.8) code (16-bit)",
                                "output code (12-bit)", x, y, 1, 4095));
    panels.back().xMax = 65535;
    x.clear();
    y.clear();
    for (int i = 0; i < hdmd::kDegammaSize; ++i) {
        // Entries are spaced 1/256 apart, so entry 128 sits at 0.5.
        x.push_back(i / 256.0);
        y.push_back(g.degammaLut[i]);
    }
    panels.push_back(TablePanel("degamma", "Degamma (degammaLut)", "input (PQ)",
                                "gamma-2.2 code (12-bit)", x, y, 1, 4095));
    panels.back().xMax = 1;
    return panels;
}

void RunPlot(const PlotOptions& opt) {
    InputShape shape;
    std::vector<Json> docs = ReadFrameDocuments(opt.input, &shape);
    if (docs.empty()) {
        throw Error(opt.input + ": no frames");
    }
    // The list is not empty here, so last is at least 0 and the index arithmetic below stays in
    // range.
    const int last = static_cast<int>(docs.size()) - 1;
    // With five frames, no --frame gives 4. --frame 2 gives 2, and the documents after it are
    // neither parsed nor run.
    const int target = opt.frame < 0 ? last : opt.frame;
    if (target > last) {
        throw Error("--frame " + std::to_string(target) + ": the input has " +
                    std::to_string(docs.size()) + " frame(s)");
    }
    // All frames are parsed before the first one runs, so a document that fails to parse stops the
    // command before the engine has done any work.
    std::vector<FrameInput> inputs;
    for (int i = 0; i <= target; ++i) {
        inputs.push_back(ParseFrame(docs[static_cast<size_t>(i)], static_cast<size_t>(i)));
    }
    LogCapture log(false);
    FrameRunner runner(log);
    FrameResult r;
    // The frames share one runner and go in input order, because a frame's result can depend on
    // those before it. r ends as the result of the target frame.
    for (FrameInput& f : inputs) {
        r = runner.Run(f);
    }
    // The loop above stopped at target, so the last element is the chosen frame, and r and the
    // engine belong to it.
    const FrameInput& f = inputs.back();
    if (r.status != 0) {
        throw Error(f.name + ": ProcessHdrAlgos rejected the frame (result " +
                    std::to_string(r.status) + ")");
    }
    const std::string title = f.name + " - " + ContentDescription(f.cfg.contentType) +
                              ", screen peak " + Short("%g", f.peak) + " nits";
    WriteOutput(opt.output, RenderSvg(title, FramePanels(f, r, runner.engine()), 4));
}

}  // namespace

void AddPlotCommand(CLI::App& app) {
    auto opt = std::make_shared<PlotOptions>();
    CLI::App* cmd = app.add_subcommand(
        "plot",
        "Draw an SVG of a frame: tone curve (with the diagonal and the spline breakpoints), luma "
        "gain tables, saturation gains, EOTF, OETF and degamma");
    cmd->add_option("input", opt->input, "Frame file, or - for standard input")
        ->capture_default_str();
    cmd->add_option("--frame", opt->frame,
                    "Index of the frame to draw in a sequence (default: the last; earlier frames "
                    "run first)");
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    // The captured pointer keeps the options alive until parsing is done and RunPlot reads them.
    cmd->callback([opt]() { RunPlot(*opt); });
}

}  // namespace tool
