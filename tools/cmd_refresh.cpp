// tavrel refresh: the global tone-mapping refresh of the engine class, from static metadata, a
// measured average picture level and the calibration record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "common.h"
#include "frame.h"
#include "svg.h"
#include "tavrel/TavrelAlgo.h"

namespace tool {
namespace {

// AddRefreshCommand binds these fields to the command line, so their initial values double as the
// defaults printed in the help text. RunRefresh then spreads them over the engine's screen,
// configuration, metadata and calibration records.
struct RefreshOptions {
    unsigned maxMastering = 1000;
    // Wider than the 16-bit metadata field it ends up in. The option's range check, 0 to 65535, is
    // what keeps the later narrowing cast lossless, and the same goes for maxFall.
    unsigned maxCll = 1000;
    unsigned maxFall = 400;
    unsigned avgLevel = 512;
    unsigned avgMode = 0;
    unsigned lutMode = 0;
    unsigned strength = 1;
    unsigned refreshMode = 1;
    unsigned screenType = 1;
    double peak = 1000;
    std::string format = "json";
    std::string output;
    bool force = false;
    bool log = false;
};

Json Table(const uint16_t* t, int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) {
        a.push_back(t[i]);
    }
    return a;
}

// fmt must consume exactly one double. snprintf cuts text beyond 63 characters instead of
// overrunning the buffer.
std::string Short(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

// The refresh curve the tables come from, evaluated for the picture only (the tables themselves
// are the library's).
double RefreshCurve(const tavrel::TavrelAlgo& e, double q) {
    const double p = e.curveParams.p;
    // For any nonzero p the inner fraction maps 0 to 0 and 1 to 1, so p only bends the curve
    // between the ends: p = 3 takes q = 0.5 to 1.5 / 2 = 0.75, and p = 1 leaves q as it is. The
    // power m is applied to that result, then a scales it and b shifts it.
    const double base = std::pow(q * p / ((p - 1) * q + 1), static_cast<double>(e.curveParams.m));
    double y = e.curveParams.a * base + e.curveParams.b;
    // The floor is applied before the ceiling, so maxDisplayPq wins if the two limits ever cross.
    y = std::max(y, static_cast<double>(e.minDisplayPq));
    return std::min(y, static_cast<double>(e.maxDisplayPq));
}

// Draws the state RefreshLut left behind, so it has to run after the refresh: the first panel
// comes from curveParams and the PQ limits, the others from regBlock. opt only supplies text for
// the title.
std::string Svg(const tavrel::TavrelAlgo& e, const RefreshOptions& opt) {
    const hdmd::HdrRegister& g = e.regBlock;
    std::vector<Panel> panels;
    Panel c;
    c.id = "refresh-curve";
    c.title = "Refresh curve";
    c.xLabel = "input (PQ)";
    c.yLabel = "output (PQ)";
    c.reference = true;
    c.referenceLabel = "diagonal (no tone mapping)";
    c.note = "p " + Short("%.3g", e.curveParams.p) + ", m " + Short("%.3g", e.curveParams.m) +
             ", a " + Short("%.3g", e.curveParams.a) + ", b " + Short("%.3g", e.curveParams.b) +
             "; input limit PQ " + Short("%.3f", e.gtmInMaxPq);
    // 513 points, so that both ends of the range are drawn; i = 256 falls exactly on 0.5.
    for (int i = 0; i <= 512; ++i) {
        c.curve.emplace_back(i / 512.0, RefreshCurve(e, i / 512.0));
    }
    panels.push_back(c);
    std::vector<double> x, y;
    for (int i = 0; i < hdmd::kLumaFineSize; ++i) {
        // Entries are plotted at the codes they sample, 32 apart. Entry 63 lies at 1 + 32 * 63 =
        // 2017, which is also the code of coarse entry 0, so the two luma panels can be compared
        // there.
        x.push_back(LumaFineCode(i));
        y.push_back(g.lumaLutFine[i]);
    }
    panels.push_back(TablePanel("luma-fine", "Luma gains, fine (lumaLutFine)",
                                "input code (16-bit, linear^(1/1.8))", "gain (entry / 1024)", x, y,
                                1024, 0));
    // The vectors are shared by all table panels; without clearing both, the previous table's
    // points would be drawn in front of the next one's.
    x.clear();
    y.clear();
    // The coarse table steps by 256 codes and is scaled by 2048, not 1024: a gain of 0.5 is 1024
    // here but 512 in the fine table. The scale handed to TablePanel must follow the table.
    for (int i = 0; i < hdmd::kLumaCoarseSize; ++i) {
        x.push_back(LumaCoarseCode(i));
        y.push_back(g.lumaLutCoarse[i]);
    }
    panels.push_back(TablePanel("luma-coarse", "Luma gains, coarse (lumaLutCoarse)",
                                "input code (16-bit, linear^(1/1.8))", "gain (entry / 2048)", x, y,
                                2048, 0));
    x.clear();
    y.clear();
    for (int j = 0; j < hdmd::kSatSize; ++j) {
        // The spacing is uneven: 4/4096 between the fine entries, then 16/4096 between the coarse
        // ones, with the last coarse step cut short at 4095/4096. Plotting against the plain index
        // would distort the curve.
        x.push_back(SaturationLevel(j));
        y.push_back(g.satLut[j]);
    }
    panels.push_back(TablePanel("saturation", "Chroma gains (satLut)", "input (PQ)",
                                "gain (entry / 1024)", x, y, 1024, 0));
    // The order matters, because the index t also builds the panel id and the table name in its
    // title.
    const uint16_t* ratio[3] = {g.chromaRatioLut0, g.chromaRatioLut1, g.chromaRatioLut2};
    for (int t = 0; t < 3; ++t) {
        x.clear();
        y.clear();
        for (int i = 0; i < hdmd::kChromaRatioSize; ++i) {
            // Entry 0 sits at 1/1024, entry 1 at 5/1024, and so on in steps of 4/1024.
            x.push_back((1 + 4 * i) / 1024.0);
            y.push_back(ratio[t][i]);
        }
        const std::string n = std::to_string(t);
        panels.push_back(TablePanel("chroma-ratio-" + n,
                                    "Chroma ratio " + n + " (chromaRatioLut" + n + ")",
                                    "input (PQ)", "ratio (entry / 2048)", x, y, 2048, 0));
    }
    const std::string title =
        "Global tone-mapping refresh - lutMode " + std::to_string(opt.lutMode) + ", maxCll " +
        std::to_string(opt.maxCll) + ", maxFall " + std::to_string(opt.maxFall) +
        ", average level " + std::to_string(opt.avgLevel) + "/1023";
    return RenderSvg(title, panels, 4);
}

// The engine calls go in a fixed order: Init, CheckHdrStatus for the screen peak, CheckRefreshLut
// for permission, then RefreshLut. All three output formats read the engine afterwards, so nothing
// is written when the refresh is refused.
void RunRefresh(const RefreshOptions& opt) {
    // Set up before the engine exists, so that lines logged during its construction and Init are
    // captured as well.
    LogCapture log(opt.log);
    auto e = std::make_unique<tavrel::TavrelAlgo>();
    hdmd::ScreenInfo screen{opt.screenType};
    e->Init(screen);
    // The screen peak reaches the engine as for a frame of static-metadata PQ content.
    hdmd::HdrConfigInfo cfg{};
    cfg.contentType = 2;
    cfg.staticMaxDisplayLum = opt.peak;
    e->CheckHdrStatus(cfg);

    hdmd::StaticMetadata md{};
    // All three flags can be set because the mastering peak and both light levels have values in
    // every run, from the options or their defaults.
    md.metadataFlag = md.masteringFlag = md.contentLightFlag = 1;
    md.maxMasteringLum = opt.maxMastering;
    md.maxCll = static_cast<uint16_t>(opt.maxCll);
    md.maxFall = static_cast<uint16_t>(opt.maxFall);
    hdmd::HdrCalibParam calib{};
    calib.gtmStrength = opt.strength;
    calib.hdrFlag = 1;
    calib.lutMode = opt.lutMode;
    calib.refreshMode = opt.refreshMode;

    // Asked even with --force, since the answer is reported as "check" in the JSON output. Zero
    // means refusal.
    const int check = e->CheckRefreshLut(calib);
    if (check == 0 && !opt.force) {
        throw Error("CheckRefreshLut refused the refresh (refreshMode " +
                    std::to_string(opt.refreshMode) + ", gtmStrength " +
                    std::to_string(opt.strength) + "); --force runs it anyway");
    }
    e->RefreshLut(md, opt.avgLevel, opt.avgMode, calib);

    // svg and summary return early and JSON is what remains. The option's IsMember check keeps
    // other names from ending up there.
    if (opt.format == "svg") {
        WriteOutput(opt.output, Svg(*e, opt));
        return;
    }
    if (opt.format == "summary") {
        const hdmd::HdrRegister& g = e->regBlock;
        std::string t = "refresh: lutMode " + std::to_string(opt.lutMode) + ", screen type " +
                        std::to_string(opt.screenType) + ", gtmStrength " +
                        std::to_string(opt.strength) + ", maxCll " + std::to_string(opt.maxCll) +
                        ", maxFall " + std::to_string(opt.maxFall) + ", average level " +
                        std::to_string(opt.avgLevel) + "/1023\n";
        t += "  curve: p " + Short("%.4g", e->curveParams.p) + ", m " +
             Short("%.4g", e->curveParams.m) + ", a " + Short("%.4g", e->curveParams.a) + ", b " +
             Short("%.4g", e->curveParams.b) + "; curveType " + std::to_string(e->curveType) +
             "; input limit PQ " + Short("%.4f", e->gtmInMaxPq) + ", output PQ " +
             Short("%.4f", e->minDisplayPq) + ".." + Short("%.4f", e->maxDisplayPq) + "\n";
        // A few sample entries stand in for the tables. Coarse entry 128 samples code 2017 + 256 *
        // 128 = 34785, and satLut entry 144 samples (16 * 128 + 66) / 4096, about 0.516, so both
        // lie near the middle of their range.
        t += "  tables: luma fine[63] " + std::to_string(g.lumaLutFine[63]) +
             " (/1024), coarse[128] " + std::to_string(g.lumaLutCoarse[128]) +
             " (/2048); chroma gain[144] " + std::to_string(g.satLut[144]) +
             "; chroma ratio 0/1/2 [0] " + std::to_string(g.chromaRatioLut0[0]) + "/" +
             std::to_string(g.chromaRatioLut1[0]) + "/" + std::to_string(g.chromaRatioLut2[0]) +
             "\n";
        WriteOutput(opt.output, t);
        return;
    }
    Json out = Json::object();
    Json in = Json::object();
    in["maxMasteringLum"] = opt.maxMastering;
    in["maxCll"] = opt.maxCll;
    in["maxFall"] = opt.maxFall;
    in["avgLevel"] = opt.avgLevel;
    in["avgMode"] = opt.avgMode;
    in["lutMode"] = opt.lutMode;
    in["gtmStrength"] = opt.strength;
    in["refreshMode"] = opt.refreshMode;
    in["screenType"] = opt.screenType;
    in["screenPeak"] = opt.peak;
    out["inputs"] = in;
    // With --force this can be 0 beside a full set of tables.
    out["check"] = check;
    Json curve = Json::object();
    curve["p"] = FloatValue(e->curveParams.p);
    curve["m"] = FloatValue(e->curveParams.m);
    curve["a"] = FloatValue(e->curveParams.a);
    curve["b"] = FloatValue(e->curveParams.b);
    out["curve"] = curve;
    Json stats = Json::object();
    // These are the engine's values after the refresh; the maxCll here is its own field, while the
    // one under "inputs" echoes the option.
    stats["avgLum"] = e->avgLum;
    stats["varLum"] = e->varLum;
    stats["maxLum"] = e->maxLum;
    stats["maxCll"] = e->maxCll;
    out["statistics"] = stats;
    Json lim = Json::object();
    lim["gtmInMaxPq"] = e->gtmInMaxPq;
    lim["maxDisplayPq"] = FloatValue(e->maxDisplayPq);
    lim["minDisplayPq"] = FloatValue(e->minDisplayPq);
    lim["maxSourcePq"] = FloatValue(e->maxSourcePq);
    lim["minSourcePq"] = FloatValue(e->minSourcePq);
    lim["maxDisplayLum"] = e->maxDisplayLum;
    lim["blackLevel"] = e->blackLevel;
    out["limits"] = lim;
    out["chromaExp"] = e->chromaExp;
    out["ratioExp"] = e->ratioExp;
    out["curveType"] = e->curveType;
    out["minDisplayPqCode"] = e->minDisplayPqCode;
    const hdmd::HdrRegister& g = e->regBlock;
    Json tables = Json::object();
    tables["lumaLutFine"] = Table(g.lumaLutFine, hdmd::kLumaFineSize);
    tables["lumaLutCoarse"] = Table(g.lumaLutCoarse, hdmd::kLumaCoarseSize);
    tables["satLut"] = Table(g.satLut, hdmd::kSatSize);
    tables["chromaRatioLut0"] = Table(g.chromaRatioLut0, hdmd::kChromaRatioSize);
    tables["chromaRatioLut1"] = Table(g.chromaRatioLut1, hdmd::kChromaRatioSize);
    tables["chromaRatioLut2"] = Table(g.chromaRatioLut2, hdmd::kChromaRatioSize);
    out["tables"] = tables;
    // Only the JSON output carries the captured lines; for the other formats --log is the way to
    // see them.
    out["log"] = log.lines();
    WriteOutput(opt.output, Dump(out));
}

}  // namespace

void AddRefreshCommand(CLI::App& app) {
    // CLI11 keeps references to the fields and runs the callback during parsing, after this
    // function has returned. The options therefore live on the heap, not in a local variable.
    auto opt = std::make_shared<RefreshOptions>();
    CLI::App* cmd = app.add_subcommand(
        "refresh",
        "Run the global tone-mapping refresh of the engine class (CheckRefreshLut, then "
        "RefreshLut) and print the refreshed curve and tables");
    cmd->add_option("--max-mastering", opt->maxMastering, "maxMasteringLum, nits")
        ->capture_default_str();
    cmd->add_option("--max-cll", opt->maxCll, "maxCll, nits")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    cmd->add_option("--max-fall", opt->maxFall, "maxFall, nits")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    cmd->add_option("--avg-level", opt->avgLevel, "Measured average picture level, 0..1023")
        ->capture_default_str();
    cmd->add_option("--avg-mode", opt->avgMode,
                    "0 or 1 blends the measured level with maxFall; 2 and above skip the blend")
        ->capture_default_str();
    cmd->add_option("--lut-mode", opt->lutMode,
                    "1: fixed 500-nit set, 0: the screen's own range, 2+: statistics only")
        ->capture_default_str();
    cmd->add_option("--strength", opt->strength, "gtmStrength, 1 or 2")->capture_default_str();
    cmd->add_option("--refresh-mode", opt->refreshMode, "refreshMode, 1 or 2")
        ->capture_default_str();
    cmd->add_option("--screen-type", opt->screenType, "screenType of InitHdrAlgos")
        ->capture_default_str();
    cmd->add_option("--peak", opt->peak, "Screen peak, nits (used as 203..1200)")
        ->capture_default_str();
    cmd->add_option("--format,-f", opt->format, "json, svg or summary")
        ->check(CLI::IsMember({"json", "svg", "summary"}))
        ->capture_default_str();
    cmd->add_flag("--force", opt->force, "Run RefreshLut even when CheckRefreshLut refuses");
    cmd->add_flag("--log", opt->log, "Show the library's log lines on standard error");
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    // Capturing the pointer by value makes the callback a co-owner, which keeps the bound fields
    // alive as long as the command.
    cmd->callback([opt]() { RunRefresh(*opt); });
}

}  // namespace tool
