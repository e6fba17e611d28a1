// tavrel refresh: the engine's global tone-mapping refresh from static metadata and calibration.
#include <memory>

#include "base/common.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "tavrel/TavrelAlgo.h"
#include "view/drawing.h"
#include "view/refresh_plot.h"

namespace tool {
namespace {

// Drives one global tone-mapping refresh of the engine from command-line numbers, without a clip
// or a frame file, and prints what came out. AddRefreshCommand binds the options to a shared
// RefreshOptions, and its callback hands the filled object to RunRefresh. That builds a fresh
// engine and calls it in a fixed order: Init, CheckHdrStatus, CheckRefreshLut, then RefreshLut.
// The results are then read from the engine's public fields as a drawing, a text summary or JSON,
// so the formats are different views of the same state.
struct RefreshOptions {
    unsigned maxMastering = 1000;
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
    bool formatGiven = false;
    std::string output;
    bool force = false;
    bool log = false;
};

void RunRefresh(const RefreshOptions& opt) {
    // Declared ahead of the engine, so it exists during Init and the calls after it; the JSON
    // branch reads its lines at the end.
    LogCapture log(opt.log);
    auto e = std::make_unique<tavrel::TavrelAlgo>();
    hdmd::ScreenInfo screen{opt.screenType};
    e->Init(screen);
    // The screen peak reaches the engine as for a frame of static-metadata PQ content.
    hdmd::HdrConfigInfo cfg{};
    // Only these two fields are set for the status check; the others keep what the empty braces
    // give them.
    cfg.contentType = 2;
    cfg.staticMaxDisplayLum = opt.peak;
    e->CheckHdrStatus(cfg);

    hdmd::StaticMetadata md{};
    // The chained assignment raises all three flags together; no option of this command lowers one
    // of them.
    md.metadataFlag = md.masteringFlag = md.contentLightFlag = 1;
    md.maxMasteringLum = opt.maxMastering;
    // The option checks hold maxCll and maxFall to 0..65535, so these narrowing casts lose
    // nothing. With a wider option range a typed 65536 would arrive here as 0.
    md.maxCll = static_cast<uint16_t>(opt.maxCll);
    md.maxFall = static_cast<uint16_t>(opt.maxFall);
    hdmd::HdrCalibParam calib{};
    calib.gtmStrength = opt.strength;
    calib.hdrFlag = 1;
    calib.lutMode = opt.lutMode;
    calib.refreshMode = opt.refreshMode;

    // Called even with --force: the result is kept and written as "check" in the JSON, so a forced
    // run can be recognised there by its 0.
    const int check = e->CheckRefreshLut(calib);
    if (check == 0 && !opt.force) {
        throw Error("CheckRefreshLut refused the refresh (refreshMode " +
                    std::to_string(opt.refreshMode) + ", gtmStrength " +
                    std::to_string(opt.strength) + "); --force runs it anyway");
    }
    // Gets the same calib object that was checked above, so the check and the refresh cannot
    // disagree about their settings.
    e->RefreshLut(md, opt.avgLevel, opt.avgMode, calib);

    // A drawing is chosen by name or, when --format was not typed, by the output's name.
    // formatGiven is needed because format already holds "json" by default: an explicit --format
    // json with an output named out.png still writes JSON, while the same output without --format
    // gives a picture.
    if (opt.format == "svg" || opt.format == "png" ||
        (!opt.formatGiven && WantsPng("", opt.output))) {
        const std::string title =
            "Global tone-mapping refresh - lutMode " + std::to_string(opt.lutMode) + ", maxCll " +
            std::to_string(opt.maxCll) + ", maxFall " + std::to_string(opt.maxFall) +
            ", average level " + std::to_string(opt.avgLevel) + "/1023";
        // When the output's name made the choice, opt.format still reads "json", so whatever is
        // not "svg" has to count as PNG here.
        WriteDrawing(opt.output, opt.format == "svg" ? "svg" : "png", RefreshPlotSvg(*e, title));
        return;
    }
    if (opt.format == "summary") {
        // A reference into the engine, valid while e lives; the register block is not copied.
        const hdmd::HdrRegister& g = e->regBlock;
        std::string t = "refresh: lutMode " + std::to_string(opt.lutMode) + ", screen type " +
                        std::to_string(opt.screenType) + ", gtmStrength " +
                        std::to_string(opt.strength) + ", maxCll " + std::to_string(opt.maxCll) +
                        ", maxFall " + std::to_string(opt.maxFall) + ", average level " +
                        std::to_string(opt.avgLevel) + "/1023\n";
        t += "  curve: p " + FormatNumber("%.4g", e->curveParams.p) + ", m " +
             FormatNumber("%.4g", e->curveParams.m) + ", a " +
             FormatNumber("%.4g", e->curveParams.a) + ", b " +
             FormatNumber("%.4g", e->curveParams.b) + "; curveType " +
             std::to_string(e->curveType) + "; input limit PQ " +
             FormatNumber("%.4f", e->gtmInMaxPq) + ", output PQ " +
             FormatNumber("%.4f", e->minDisplayPq) + ".." + FormatNumber("%.4f", e->maxDisplayPq) +
             "\n";
        // A few single entries stand for whole tables here; the JSON branch writes the tables in
        // full. The printed divisors give the scale of an entry, so a fine entry of 512 and a
        // coarse entry of 1024 both mean one half.
        t += "  tables: luma fine[63] " + std::to_string(g.lumaLutFine[63]) +
             " (/1024), coarse[128] " + std::to_string(g.lumaLutCoarse[128]) +
             " (/2048); chroma gain[144] " + std::to_string(g.satLut[144]) +
             "; chroma ratio 0/1/2 [0] " + std::to_string(g.chromaRatioLut0[0]) + "/" +
             std::to_string(g.chromaRatioLut1[0]) + "/" + std::to_string(g.chromaRatioLut2[0]) +
             "\n";
        WriteOutput(opt.output, t);
        return;
    }
    // JSON is what remains when neither a drawing nor the summary was chosen. The engine's inputs
    // are stored beside its results, so a saved file tells which settings led to it; format,
    // output, force and log are not recorded.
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
    out["check"] = check;
    Json curve = Json::object();
    curve["p"] = FloatValue(e->curveParams.p);
    curve["m"] = FloatValue(e->curveParams.m);
    curve["a"] = FloatValue(e->curveParams.a);
    curve["b"] = FloatValue(e->curveParams.b);
    out["curve"] = curve;
    Json stats = Json::object();
    stats["avgLum"] = e->avgLum;
    stats["varLum"] = e->varLum;
    stats["maxLum"] = e->maxLum;
    // This is the engine's own field after the refresh; the maxCll under "inputs" is the number
    // typed.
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
    tables["lumaLutFine"] = TableToJson(g.lumaLutFine, hdmd::kLumaFineSize);
    tables["lumaLutCoarse"] = TableToJson(g.lumaLutCoarse, hdmd::kLumaCoarseSize);
    tables["satLut"] = TableToJson(g.satLut, hdmd::kSatSize);
    tables["chromaRatioLut0"] = TableToJson(g.chromaRatioLut0, hdmd::kChromaRatioSize);
    tables["chromaRatioLut1"] = TableToJson(g.chromaRatioLut1, hdmd::kChromaRatioSize);
    tables["chromaRatioLut2"] = TableToJson(g.chromaRatioLut2, hdmd::kChromaRatioSize);
    out["tables"] = tables;
    // Read after the last engine call, so that lines from the refresh itself can be included.
    out["log"] = log.lines();
    WriteOutput(opt.output, Dump(out));
}

}  // namespace

void AddRefreshCommand(CLI::App& app) {
    // Shared with the callback because the parser fills these fields and runs the callback after
    // this function has returned; a plain local would be gone by then.
    auto opt = std::make_shared<RefreshOptions>();
    CLI::App* cmd = app.add_subcommand(
        "refresh", "Run the global tone-mapping refresh; print its curve and tables");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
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
        ->check(CLI::Range(0, 1023))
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
    cmd->add_option("--peak", opt->peak,
                    "Screen peak, nits, finite and above 0 (used as 203..1200)")
        ->check(PositiveNits())
        ->capture_default_str();
    // The handle is kept so that the callback can ask whether the option was typed, which the
    // value alone cannot tell because of its default.
    CLI::Option* format =
        cmd->add_option("--format,-f", opt->format,
                        "json, svg, png (also chosen by an output named .png) or summary")
            ->check(CLI::IsMember({"json", "svg", "png", "summary"}))
            ->capture_default_str();
    cmd->add_flag("--force", opt->force, "Run RefreshLut even when CheckRefreshLut refuses");
    cmd->add_flag("--log", opt->log, "Show the library's log lines on standard error");
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    // opt is captured by value, which keeps the options alive. format is a plain pointer to an
    // option that the command owns, so the command must outlive the callback.
    cmd->callback([opt, format]() {
        // The count is known only once parsing is done, so it is read here and not where the
        // option is declared.
        opt->formatGiven = format->count() > 0;
        RunRefresh(*opt);
    });
}

}  // namespace tool
