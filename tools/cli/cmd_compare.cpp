// tavrel compare: two frames (of two files, two indices of one file, or one frame on two
// screens) overlaid: tone curves, luma and saturation gain tables, and their largest differences.
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/output.h"
#include "cli/commands.h"
#include "cli/frame_input.h"
#include "cli/options.h"
#include "frames/frame_source.h"
#include "frames/frame_stats.h"
#include "view/drawing.h"
#include "view/overlay.h"

namespace tool {
namespace {

// Runs one frame for each side and reports how their tone curves and gain tables differ, as JSON
// or as an overlaid drawing. RunSide turns a file, an index and a screen peak into a Side;
// RunCompare calls it twice and collects the largest differences in one JSON object. That object
// is the core of the JSON output and also supplies the notes under the drawn panels, so both forms
// give the same figures. AddCompareCommand binds the options and starts the run.
struct CompareOptions {
    std::string a;
    std::string b;
    // Negative means the last frame of the file.
    int frame = -1;
    // Negative means the same index as frame, which for a single file with two peaks compares one
    // frame on two screens.
    int frame2 = -1;
    double peak = 0;
    double peak2 = 0;
    std::string format = "svg";
    // Tells a typed "svg" from the default one, so that the name of the output can choose the
    // format only when the user did not.
    bool formatGiven = false;
    std::string output;
};

// One more than 256, so that k / 256 reaches both ends, 0 and 1.0.
constexpr int kCurveSamples = 257;

// One side of the comparison: the frame's row, its register block and its curve (PQ out at PQ
// inputs k/256).
struct Side {
    std::string label;
    FrameStats stats;
    hdmd::HdrRegister reg{};
    std::vector<double> curve;
};

Side RunSide(const std::string& path, int frame, double peak) {
    SourceOptions source;
    source.peak = peak;
    // The runner lives only as long as this call, so whatever is needed later is copied into the
    // side.
    StatsRunner runner;
    Side side;
    size_t count = 0;
    // Frames before the wanted one are run too, and each overwrites the stats of the one before.
    // For frame 2 the callback returns true at 0 and 1 and false at 2, leaving a count of 3; for a
    // negative index it reads on to the end.
    ReadInputFrames(path, source, [&](Json&& doc, size_t index, InputShape) {
        side.stats = runner.Run(doc, index);
        count = index + 1;
        return frame < 0 || index < static_cast<size_t>(frame);
    });
    if (count == 0) {
        throw Error(path + ": no frames");
    }
    // Reached when the file ended early: asking for frame 5 of a file with three leaves a count of
    // 3.
    if (frame >= 0 && count <= static_cast<size_t>(frame)) {
        throw Error("frame " + std::to_string(frame) + ": " + path + " has " +
                    std::to_string(count) + " frame(s)");
    }
    // Only the chosen frame is checked; an earlier one that was rejected has been overwritten by
    // now.
    if (!side.stats.ran) {
        throw Error(side.stats.name + ": ProcessHdrAlgos rejected the frame (result " +
                    std::to_string(side.stats.status) + ")");
    }
    // The registers and the curve are read from the state the last run left behind, so this has to
    // follow the loop and the check above.
    side.reg = runner.result().reg;
    for (int k = 0; k < kCurveSamples; ++k) {
        side.curve.push_back(TableCurve(runner.engine(), k / 256.0));
    }
    char buf[64];
    std::snprintf(buf, sizeof(buf), ", screen peak %g nits (dotted line)",
                  side.stats.screenPeakNits);
    side.label =
        path + " frame " + std::to_string(side.stats.index) + " (" + side.stats.name + ")" + buf;
    return side;
}

// Largest difference of two tables of gains (entries of 1/1024, the gain units), over the
// entries whose input `nits` lies within 0..10,000 nits (all of them when `nits` is empty): in
// gain units, as a share of unity gain, and in the output nits it makes at the entry's input
// (both outputs limited to 10,000 nits).
Json TableDifference(const uint16_t* a, const uint16_t* b, int n, const std::vector<double>& nits) {
    // Gain units and nits have separate maxima, because a small gain step at a bright entry can
    // make more nits than a large one at a dark entry. A list of nits that is not empty must hold
    // at least n values.
    int worst = 0;
    int at = 0;
    double worstNits = 0;
    int atNits = 0;
    for (int i = 0; i < n; ++i) {
        // Written as a negated comparison so that a NaN input is skipped along with those above
        // 10,000.
        if (!nits.empty() && !(nits[static_cast<size_t>(i)] <= 10000.0)) {
            continue;
        }
        const int d = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
        // Strictly greater, so the first of equal differences is kept, and identical tables report
        // 0 at entry 0.
        if (d > worst) {
            worst = d;
            at = i;
        }
        if (!nits.empty()) {
            // The output is the input times the gain to the power 1.8.
            const double in = nits[static_cast<size_t>(i)];
            // Gains of 1024 and 2048 at 100 nits give 100 and about 348 nits, a difference of 248.
            // At 8,000 nits the second output is held at 10,000, so the difference is 2,000.
            const double dn = std::fabs(std::fmin(in * std::pow(a[i] / 1024.0, 1.8), 10000.0) -
                                        std::fmin(in * std::pow(b[i] / 1024.0, 1.8), 10000.0));
            if (dn > worstNits) {
                worstNits = dn;
                atNits = i;
            }
        }
    }
    Json o = Json::object();
    o["maxDifferenceEntries"] = worst;  // gain units of 1/1024
    o["maxDifferencePercent"] = worst * 100.0 / 1024.0;
    o["atEntry"] = at;
    // Null tells DifferenceText to name the entry's number instead of its nits.
    o["atEntryInputNits"] = nits.empty() ? Json(nullptr) : Json(nits[static_cast<size_t>(at)]);
    if (!nits.empty()) {
        o["maxDifferenceNits"] = worstNits;
        o["atEntryNits"] = atNits;
        o["atInputNits"] = nits[static_cast<size_t>(atNits)];
    } else {
        o["maxDifferenceNits"] = nullptr;
    }
    return o;
}

// Input in nits of each luma table entry: PQ light, or for HLG content the display light of its
// scene light on a 1000-nit display.
std::vector<double> LumaInputNits(bool coarse, int n, bool hlg) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        const double code = coarse ? LumaCoarseCode(i) : LumaFineCode(i);
        // Undoes the 1/1.8 power of the code: 32768 is 0.5, which gives 0.287 of full light. That
        // is about 2,872 nits for PQ, or 224 nits for HLG after the 1.2 power.
        const double lin = std::pow(code / 65536.0, 1.8);
        v.push_back(hlg ? 1000.0 * std::pow(lin, 1.2) : lin * 10000.0);
    }
    return v;
}

// A curve output limited to the signal's range (a curve may run on above PQ 1.0), so that no
// figure leaves 0..10,000 nits.
double Unit(double pq) {
    // fmax returns its other argument for a NaN, so a missing curve value comes out as 0 and not
    // as NaN. Callers that must notice a missing curve have to test the raw value.
    return std::fmin(std::fmax(pq, 0.0), 1.0);
}

// Nits as the notes print them: whole from 100 up, three digits below.
std::string NitsText(double v) {
    // 512.4 becomes "512" and 3.14159 becomes "3.14".
    return FormatNumber(v >= 100 ? "%.0f" : "%.3g", v);
}

// "largest difference: 41 gain units (4.0 %) at 512 nits"
std::string DifferenceText(const Json& d) {
    char buf[160];
    std::snprintf(buf, sizeof(buf), "largest difference: %d gain units (%.1f %%)",
                  d["maxDifferenceEntries"].get<int>(), d["maxDifferencePercent"].get<double>());
    std::string t = buf;
    if (d["atEntryInputNits"].is_number()) {
        t += " at " + NitsText(d["atEntryInputNits"].get<double>()) + " nits";
    } else {
        t += " at entry " + std::to_string(d["atEntry"].get<int>());
    }
    return t;
}

void RunCompare(const CompareOptions& opt) {
    DeclareInputs({opt.a, opt.b}, opt.output);
    // With no second file, B is read from A's file; its index and peak fall back to A's in the
    // same way below.
    const std::string pathB = opt.b.empty() ? opt.a : opt.b;
    const int frame2 = opt.frame2 >= 0 ? opt.frame2 : opt.frame;
    const double peak2 = opt.peak2 > 0 ? opt.peak2 : opt.peak;
    Side a = RunSide(opt.a, opt.frame, opt.peak);
    Side b = RunSide(pathB, frame2, peak2);

    static tavrel::TavrelAlgo pq;
    Json diff = Json::object();
    {
        double worst = 0;
        double at = 0;
        for (int k = 0; k < kCurveSamples; ++k) {
            const double d =
                std::fabs(pq.TfPqForward(Unit(a.curve[k])) - pq.TfPqForward(Unit(b.curve[k]))) *
                10000.0;
            if (d > worst) {
                worst = d;
                at = pq.TfPqForward(k / 256.0) * 10000.0;
            }
        }
        Json c = Json::object();
        // Tests the raw samples, since Unit has already turned a NaN into 0 and the loop's result
        // would look like a real difference. The first sample stands for the whole curve.
        const bool both = std::isfinite(a.curve[0]) && std::isfinite(b.curve[0]);
        c["maxDifferenceNits"] = both ? Json(worst) : Json(nullptr);
        c["atInputNits"] = both ? Json(at) : Json(nullptr);
        diff["curve"] = c;
    }
    // One SDR side is enough to drop the nits scale of the luma tables: an empty list makes
    // TableDifference compare all entries and report no nits.
    const bool sdr = a.stats.contentType == 4 || b.stats.contentType == 4;
    const bool hlg = a.stats.contentType == 1 || a.stats.contentType == 3;
    diff["lumaLutFine"] =
        TableDifference(a.reg.lumaLutFine, b.reg.lumaLutFine, hdmd::kLumaFineSize,
                        sdr ? std::vector<double>{} : LumaInputNits(false, 64, hlg));
    diff["lumaLutCoarse"] =
        TableDifference(a.reg.lumaLutCoarse, b.reg.lumaLutCoarse, hdmd::kLumaCoarseSize,
                        sdr ? std::vector<double>{} : LumaInputNits(true, 256, hlg));
    std::vector<double> satNits;
    for (int j = 0; j < hdmd::kSatSize; ++j) {
        satNits.push_back(pq.TfPqForward(SaturationLevel(j)) * 10000.0);
    }
    diff["satLut"] = TableDifference(a.reg.satLut, b.reg.satLut, hdmd::kSatSize, satNits);
    diff["satLut"]["maxDifferenceNits"] = nullptr;  // saturation gains change colour, not light

    // JSON needs only the figures, so it leaves before any panel is built.
    if (opt.format == "json") {
        Json o = Json::object();
        o["a"] = StatsToJson(a.stats);
        o["b"] = StatsToJson(b.stats);
        o["differences"] = diff;
        WriteOutput(opt.output, Dump(o));
        return;
    }

    std::vector<OverlayPanel> panels;
    OverlayPanel c;
    c.id = "tone-curve";
    c.title = "Tone curve as the luma tables use it";
    c.xLabel = "input, nits (PQ code)";
    c.yLabel = "output, nits (PQ code)";
    c.xTicks = c.yTicks = NitsPqTicks();
    if (diff["curve"]["maxDifferenceNits"].is_number()) {
        c.note =
            "largest difference: " + NitsText(diff["curve"]["maxDifferenceNits"].get<double>()) +
            " nits out at " + NitsText(diff["curve"]["atInputNits"].get<double>()) + " nits in";
    } else {
        c.note = "an SDR frame has no tone curve";
    }
    for (const Side* s : {&a, &b}) {
        std::vector<std::pair<double, double>> pts;
        for (int k = 0; k < kCurveSamples; ++k) {
            // Draws the curve as it is, while the difference in the note was taken from values
            // limited to 0..1.
            pts.emplace_back(k / 256.0, s->curve[k]);
        }
        c.series.push_back(pts);
    }
    for (const Side* s : {&a, &b}) {
        // The inverse takes light as a share of 10,000 nits, so a 1,000-nit screen goes in as 0.1.
        // The number after it, 0 or 1, ties the line to side A or B.
        c.levels.push_back({pq.TfPqInverse(s->stats.screenPeakNits * 0.0001), s == &a ? 0u : 1u,
                            (s == &a ? "A" : "B") + std::string(": screen peak ") +
                                FormatNumber("%g", s->stats.screenPeakNits) + " nits"});
    }
    panels.push_back(c);
    // Adds one panel for a pair of gain tables. The key must be one of the names filled in diff
    // above, as the note is read from there, and x maps an entry to its place on the axis; being a
    // plain function pointer, it takes only lambdas without captures.
    auto table = [&](const char* id, const char* title, const char* key, int n, const uint16_t* ta,
                     const uint16_t* tb, double (*x)(int), const char* xl) {
        OverlayPanel p;
        p.id = id;
        p.title = title;
        p.xLabel = xl;
        p.yLabel = "gain (entry / 1024)";
        p.xMin = x(0);
        p.xMax = x(n - 1);
        double top = 1.2;
        for (int i = 0; i < n; ++i) {
            // Leaves 5 % of room above the highest gain and never goes below 1.2: an entry of 2048
            // is a gain of 2.0 and puts the top at 2.1.
            top = std::fmax(top, std::fmax(ta[i], tb[i]) / 1024.0 * 1.05);
        }
        p.yMax = top;
        p.xTicks = LinearTicks(p.xMin, p.xMax);
        p.yTicks = LinearTicks(0, top);
        p.note = DifferenceText(diff[key]);
        // A comes first here as in the other panels, matching the order of the two labels given to
        // the drawing.
        for (const uint16_t* t : {ta, tb}) {
            std::vector<std::pair<double, double>> pts;
            for (int i = 0; i < n; ++i) {
                pts.emplace_back(x(i), t[i] / 1024.0);
            }
            p.series.push_back(pts);
        }
        panels.push_back(p);
    };
    table(
        "luma-fine", "Luma gains, fine table (lumaLutFine)", "lumaLutFine", hdmd::kLumaFineSize,
        a.reg.lumaLutFine, b.reg.lumaLutFine, [](int i) { return double(LumaFineCode(i)); },
        "input code (16-bit, linear^(1/1.8))");
    table(
        "luma-coarse", "Luma gains, coarse table (lumaLutCoarse)", "lumaLutCoarse",
        hdmd::kLumaCoarseSize, a.reg.lumaLutCoarse, b.reg.lumaLutCoarse,
        [](int i) { return double(LumaCoarseCode(i)); }, "input code (16-bit, linear^(1/1.8))");
    table(
        "saturation", "Saturation gains (satLut)", "satLut", hdmd::kSatSize, a.reg.satLut,
        b.reg.satLut, [](int j) { return SaturationLevel(j); }, "input, nits (PQ code)");
    // Relies on the saturation panel being the last one added; a table added after it would get
    // these ticks instead.
    panels.back().xTicks = NitsPqTicks();
    WriteDrawing(opt.output, opt.formatGiven ? opt.format : "",
                 RenderOverlaySvg("Comparison", {a.label, b.label}, panels, 2));
}

}  // namespace

void AddCompareCommand(CLI::App& app) {
    // Held by the callback as well, since parsing happens after this function has returned.
    auto opt = std::make_shared<CompareOptions>();
    CLI::App* cmd = app.add_subcommand("compare", "Overlay the curves and tables of two frames");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Overlay two frames (two files, two --frame indices of one file, or one frame on two "
        "screens with --peak and --peak2): curves, luma and saturation gains, largest "
        "differences");
    cmd->add_option("a", opt->a, "Frame file of frame A")->required();
    cmd->add_option("b", opt->b, "Frame file of frame B (default: the file of A)");
    cmd->add_option("--frame", opt->frame, "Index of frame A in its file (default: the last)")
        ->check(FrameIndex());
    cmd->add_option("--frame2", opt->frame2, "Index of frame B (default: as --frame)")
        ->check(FrameIndex());
    cmd->add_option("--peak", opt->peak, "Screen peak for A, nits")->check(PeakNits());
    cmd->add_option("--peak2", opt->peak2, "Screen peak for B, nits (default: as --peak)")
        ->check(PeakNits());
    CLI::Option* format =
        cmd->add_option("--format,-f", opt->format,
                        "svg, png (also chosen by an output named .png) or json (the differences "
                        "as numbers)")
            ->check(CLI::IsMember({"svg", "png", "json"}))
            ->capture_default_str();
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt, format]() {
        // The count is known only once the command line has been parsed, so it is read here and
        // not where the option is added.
        opt->formatGiven = format->count() > 0;
        RunCompare(*opt);
    });
}

}  // namespace tool
