// tavrel frame: frames through the entry points; the register block as JSON, bin, hex or summary.
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "base/Progress.h"
#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "cli/frame_input.h"
#include "cli/options.h"
#include "frames/frame.h"
#include "frames/frame_source.h"
#include "frames/register.h"
#include "frames/runner.h"
#include "frames/syntax.h"
#include "tavrel/metadata.h"

namespace tool {
namespace {

// Runs the frames of a file or of standard input through one engine in order and prints what each
// one filled in, as JSON, raw bytes, hex or a readable summary. The subcommand fills the options,
// and its callback hands them to RunFrame, which reads the same input in several passes through
// RunPass. A check pass comes first, then the timing passes when a summary is asked for, and last
// the pass that writes. Frames outside the chosen range but before its end still run, because the
// engine carries state from frame to frame. The formatting helpers read that engine directly, so
// they must be called before the next frame runs.
struct FrameOptions {
    std::string input = "-";
    std::string format = "json";
    std::string output;
    bool log = false;
    bool keepGoing = false;
    int repeat = 1;
    std::string frames;
    double peak = 0;
};

// Gives "frame 3" when the frame's name is just that, and "frame 3 (intro)" for a frame named
// intro, so a default name is not printed twice.
std::string FrameLabel(const FrameInput& f, size_t i) {
    const std::string index = "frame " + std::to_string(i);
    return f.name == index ? index : index + " (" + f.name + ")";
}

Json DecodedElements(const FrameInput& f) {
    // DecodeDynMetadata takes a non-const pointer, so it works on a copy and the frame's own
    // metadata stays as it was read.
    hdmd::DynMetadata md = f.info.dynMetadata;
    tavrel::CuvaMetadata meta{};
    DecodeDynMetadata(&md, md.payloadLength, meta);
    Json d = Json::object();
    d["payloadBytes"] = md.payloadLength;
    d["bitsConsumed"] = SyntaxBits(meta);
    d["elements"] = MetadataToJson(meta);
    return d;
}

std::string Summary(const FrameInput& f, const FrameResult& r, tavrel::TavrelAlgo& e,
                    const Json& dyn, double freshUs, double steadyUs, int runs) {
    std::ostringstream o;
    const uint32_t t = f.cfg.contentType;
    o << f.name << ": " << ContentDescription(t) << " (content type " << t << "), lutMode "
      << f.calib.lutMode << "\n";
    // A refused frame ends here, before any table of r.reg or curve of the engine is read. That is
    // why RunFrame need not zero the block for a summary.
    if (r.status != 0) {
        o << "  frame rejected by ProcessHdrAlgos (result " << r.status << ")\n";
        return o.str();
    }
    o << "  screen peak " << FormatNumber("%g", f.peak) << " nits, used "
      << FormatNumber("%g", e.maxDisplayLum) << " nits (PQ " << FormatNumber("%.4f", e.maxDisplayPq)
      << ")\n";
    // Only content types 0 and 1 get a decoded record from RunFrame; for the others dyn is an
    // empty object and this line is left out.
    if (t <= 1 && dyn.contains("elements")) {
        const Json& el = dyn["elements"];
        // value() falls back to 0 when the key is absent, while payloadBytes and bitsConsumed are
        // read outright because DecodedElements sets both whenever it sets elements.
        o << "  metadata: " << dyn["payloadBytes"].get<int>() << " bytes, "
          << dyn["bitsConsumed"].get<int>() << " bits; average_maxrgb "
          << el.value("average_maxrgb", 0) << ", maximum_maxrgb " << el.value("maximum_maxrgb", 0);
        if (el.contains("parameter_sets")) {
            o << "; " << el["parameter_sets"].size() << " parameter set(s), targets";
            for (const Json& s : el["parameter_sets"]) {
                o << " " << s["targeted_system_display_maximum_luminance"].get<int>();
            }
        }
        if (el.contains("color_saturation_gain") && !el["color_saturation_gain"].empty()) {
            o << "; saturation gains";
            for (const Json& g : el["color_saturation_gain"]) {
                o << " " << g.get<int>();
            }
        }
        o << "\n";
    }
    const tavrel::cuva_curve& c = e.toneCurve;
    // The curve line depends on the content type: 0 and 1 print the fitted curve and its splines,
    // 2 and 3 the fixed knee, 4 the SDR table. A higher type prints no curve line at all.
    if (t <= 1) {
        o << "  curve: p " << FormatNumber("%.4g", c.p) << ", m " << FormatNumber("%.4g", c.m)
          << ", a " << FormatNumber("%.4g", c.a) << ", b " << FormatNumber("%.4g", c.b) << ", n "
          << FormatNumber("%.4g", c.n) << ", K1 " << FormatNumber("%g", c.K1) << ", K2 "
          << FormatNumber("%g", c.K2) << ", K3 " << FormatNumber("%g", c.K3) << "; mode "
          << c.curveMode << "; source peak PQ " << FormatNumber("%.4f", e.maxSourcePq) << "\n";
        o << "  splines: area ";
        if (c.areaSplineEnable) {
            o << "at " << FormatNumber("%.4f", c.areaTh[0]) << " "
              << FormatNumber("%.4f", c.areaTh[1]) << " " << FormatNumber("%.4f", c.areaTh[2]);
        } else {
            o << "off";
        }
        o << "; high-area ";
        if (c.highAreaSplineEnable) {
            o << "at " << FormatNumber("%.4f", c.highAreaTh[0]) << " "
              << FormatNumber("%.4f", c.highAreaTh[1]) << " "
              << FormatNumber("%.4f", c.highAreaTh[2]);
        } else {
            o << "off";
        }
        o << "\n";
    } else if (t <= 3) {
        o << "  curve: fixed knee curve for static metadata (mastering peak PQ "
          << FormatNumber("%.4f", e.masterMaxPq) << ")\n";
    } else if (t == 4) {
        o << "  curve: SDR gain table from the content table\n";
    }
    const hdmd::HdrRegister& g = r.reg;
    // The gains are printed as raw fixed-point integers, so 1536 reads as a gain of 1.5 and 512 as
    // 0.5. The indices are sample points of each table and must stay inside its length if a table
    // is resized.
    o << "  luma gains (1024 = 1.0): fine[0] " << g.lumaLutFine[0] << ", fine[63] "
      << g.lumaLutFine[63] << ", coarse[64] " << g.lumaLutCoarse[64] << ", coarse[128] "
      << g.lumaLutCoarse[128] << ", coarse[255] " << g.lumaLutCoarse[255] << "\n";
    o << "  saturation (1024 = 1.0): [0] " << g.satLut[0] << ", [144] " << g.satLut[144]
      << ", [271] " << g.satLut[271] << "; degamma[128] " << g.degammaLut[128] << ", eotf[128] "
      << g.eotfLut[128] << ", oetf[128] " << g.oetfLut[128] << "\n";
    const std::string of = "mean of " + std::to_string(runs) + " run" + (runs == 1 ? "" : "s");
    o << "  time per frame, steady: " << FormatNumber("%.1f", steadyUs)
      << " us (ProcessHdrAlgos on one engine frame after frame, as a driver runs; " << of << ")\n";
    o << "  time per frame, fresh: " << FormatNumber("%.1f", freshUs)
      << " us (ProcessHdrAlgos on a new engine; " << of << ")\n";
    return o.str();
}

// One frame's JSON record.
Json FrameJson(const FrameInput& f, const FrameResult& r, tavrel::TavrelAlgo& e, const Json& dyn) {
    // The register comes from r, but the curve comes from the live engine, so e has to be the
    // engine that has just run f. For a refused frame the caller has already replaced r.reg with
    // zeros, while status keeps the refusal code.
    Json o = Json::object();
    o["name"] = f.name;
    if (f.hasPts) {
        o["pts"] = f.pts;
    }
    o["content"] = ContentName(f.cfg.contentType);
    o["contentType"] = f.cfg.contentType;
    o["screenPeak"] = f.peak;
    o["lutMode"] = f.calib.lutMode;
    o["status"] = r.status;
    // An empty object means the content has no dynamic metadata to decode, and the key is then
    // absent rather than present and empty.
    if (!dyn.empty()) {
        o["dynamic"] = dyn;
    }
    o["curve"] = CurveToJson(e);
    o["register"] = RegisterToJson(r.reg);
    o["log"] = r.log;
    return o;
}

// Each line of `text` indented by two spaces: an element of a pretty-printed array.
std::string Indented(const std::string& text) {
    // "a\nb" becomes "  a\n  b". Text ending in a newline would gain two trailing spaces; the
    // caller passes dump(2), which ends without one.
    std::string o = "  ";
    for (char c : text) {
        o += c;
        if (c == '\n') {
            o += "  ";
        }
    }
    return o;
}

// Runs the frames of `input` up to the end of `range` on `runner`; `each` sees every frame in the
// range.
// The progress of a run of several passes over the same frames: the frames of all passes, whose
// total is known once the first pass has ended.
class PassProgress {
  public:
    explicit PassProgress(int passes) : progress_("frame", "frames"), passes_(passes) {}
    void Frame() {
        ++done_;
        // perPass_ is 0 throughout the first pass, so the total passed is 0 until that pass ends.
        // With 100 frames and 9 passes it is 900 from the second pass on, while done_ keeps
        // counting across passes.
        progress_.Update(done_, perPass_ * passes_);
    }
    void EndPass() {
        // Only the first pass that saw frames sets the length; at later ends done_ holds the sum
        // of several passes and would give too large a total.
        if (perPass_ == 0) {
            perPass_ = static_cast<int64_t>(done_);
        }
    }
    void Clear() { progress_.Clear(); }

  private:
    Progress progress_;
    int passes_;
    int64_t perPass_ = 0;
    uint64_t done_ = 0;
};

// One pass over the input on the given runner. With the range 2:5, frames 0 and 1 run without
// reaching each, frames 2 to 4 run and are handed over, and frame 5 ends the reading before it is
// parsed. An exception thrown by each leaves the pass at once, without EndPass.
void RunPass(
    const std::string& input, const SourceOptions& source, const FrameRange& range,
    FrameRunner& runner, PassProgress& progress,
    const std::function<void(const FrameInput&, const FrameResult&, size_t, InputShape)>& each) {
    ReadInputFrames(input, source, [&](Json&& doc, size_t index, InputShape shape) {
        // Returning false stops the reader, so nothing after the range is parsed or run, and the
        // count of frames per pass covers just those up to its end.
        if (range.Past(index)) {
            return false;
        }
        progress.Frame();
        FrameInput f = ParseFrame(doc, index);
        // Run comes before the range test because frames ahead of the range still have to change
        // the engine's state; skipping them would change the tables of the first frame printed.
        const FrameResult r = runner.Run(f);
        if (range.Contains(index)) {
            each(f, r, index, shape);
        }
        return true;
    });
    progress.EndPass();
}

// The input is read once per pass, one frame at a time: the check for refused frames (so that
// nothing is written when one is refused), the timing runs of the summary, and the pass that
// writes. Only the times of the summary are kept per frame.
void RunFrame(const FrameOptions& opt) {
    DeclareInputs({opt.input}, opt.output);
    const FrameRange range = opt.frames.empty() ? FrameRange{} : ParseFrameRange(opt.frames);
    const bool summary = opt.format == "summary";
    // The value also sets the number of passes: a summary with 3 runs makes 1 check, 3 fresh, 4
    // steady and 1 writing pass, 9 in all. With --keep-going the check falls away and 8 remain.
    const int runs = opt.repeat < 1 ? 1 : opt.repeat;
    SourceOptions source;
    source.peak = opt.peak;
    std::string input = opt.input;
    std::unique_ptr<TemporaryFile> spool;
    // Only JSON, bin or hex with --keep-going makes a single pass, and it can read standard input
    // directly. Every other case needs the copy, since a second pass would find the stream at its
    // end.
    if (input == "-" && (summary || !opt.keepGoing)) {
        // Standard input is read once; the passes read a copy.
        spool.reset(new TemporaryFile());
        spool->Copy(std::cin);
        input = spool->path();
        // The path now names the temporary file, so the source is given the input's name as the
        // user typed it.
        source.name = opt.input;
    }
    LogCapture log(opt.log);
    // The log is paused during the check and timing passes and resumed for the writing pass.
    // Otherwise the same frames would be logged once per pass.
    log.pause(true);
    // The passes: the check, the fresh and steady timing runs of the summary, the one that writes.
    PassProgress progress((opt.keepGoing ? 0 : 1) + (summary ? 2 * runs + 1 : 0) + 1);
    if (!opt.keepGoing) {
        FrameRunner runner(log);
        RunPass(input, source, range, runner, progress,
                [&](const FrameInput& f, const FrameResult& r, size_t index, InputShape) {
                    // Only frames in the range get here, so a refusal of an earlier frame does not
                    // end the run.
                    if (r.status != 0) {
                        throw Error(FrameLabel(f, index) +
                                    ": ProcessHdrAlgos refused the frame (result " +
                                    std::to_string(r.status) + "); --keep-going writes the others");
                    }
                });
    }
    // Times of the summary, per frame: fresh, each run on a new engine; steady, one engine runs
    // the sequence again and again after a first pass that warms it up, as a driver's engine sees
    // a stream.
    std::vector<double> freshUs, steadyUs;
    auto add = [](std::vector<double>& v, size_t i, double us) {
        // Grows the vector to the frame's index, filling with zeros. With the range 2:5 the
        // entries 0 and 1 stay 0 and are not printed, and the index needs no offset.
        if (v.size() <= i) {
            v.resize(i + 1, 0.0);
        }
        v[i] += us;
    };
    for (int k = 0; summary && k < runs; ++k) {
        // Created inside the loop so that no pass inherits an engine from the one before. Within a
        // pass the frames still follow each other on this one runner.
        FrameRunner runner(log);
        RunPass(input, source, range, runner, progress,
                [&](const FrameInput&, const FrameResult& r, size_t index, InputShape) {
                    add(freshUs, index, r.microseconds);
                });
    }
    if (summary) {
        FrameRunner steady(log);
        // The bound is inclusive, so there are runs + 1 passes. Pass 0 adds 0.0 and only warms the
        // engine up, which leaves exactly runs timed passes for the later division by runs.
        for (int k = 0; k <= runs; ++k) {
            RunPass(input, source, range, steady, progress,
                    [&](const FrameInput&, const FrameResult& r, size_t index, InputShape) {
                        add(steadyUs, index, k > 0 ? r.microseconds : 0.0);
                    });
        }
    }
    log.pause(false);

    // Constructed only after the check pass, so a refusal found there throws before there is any
    // output to write to.
    OutputStream output(opt.output);
    std::ostream& out = output.out();
    // A new runner, so the printed tables do not depend on how many timing passes ran before.
    FrameRunner runner(log);
    size_t written = 0;
    InputShape shape = InputShape::kObject;
    // An output named .json is one document (an array for a sequence), one named .jsonl JSON
    // Lines; any other name keeps the input's form.
    const std::string byName = opt.format == "json" ? JsonFormatFor(opt.output, "", false) : "";
    RunPass(input, source, range, runner, progress,
            [&](const FrameInput& f, const FrameResult& result, size_t index, InputShape s) {
                // JSON Lines input written to a .json name becomes an array; a single object or an
                // array written there keeps its shape. A .jsonl name turns any shape into lines.
                // For the other formats byName is empty and the shape goes unused.
                shape = byName == "jsonl"                             ? InputShape::kLines
                        : byName == "json" && s == InputShape::kLines ? InputShape::kArray
                                                                      : s;
                // A copy, because the result arrives as a const reference and the register block
                // may have to be replaced below.
                FrameResult r = result;
                if (r.status != 0) {
                    // The summary names the refusal itself; the other formats write zeros.
                    if (!summary) {
                        r.reg = hdmd::HdrRegister{};
                    }
                    // The progress display is cleared first so the warning does not run into it.
                    progress.Clear();
                    std::cerr << "tavrel: warning: " << FrameLabel(f, index)
                              << ": ProcessHdrAlgos refused the frame (result " << r.status
                              << "); its register block is written as zeros\n";
                }
                Json dyn = Json::object();
                if (f.cfg.contentType <= 1) {
                    // This decodes a payload the runner has already been given, so its log lines
                    // are kept out of the frame's log.
                    log.pause(true);
                    dyn = DecodedElements(f);
                    log.pause(false);
                }
                if (summary) {
                    // Both vectors hold sums over all timed runs; the division by runs in the call
                    // below turns them into means.
                    const double fresh = index < freshUs.size() ? freshUs[index] : 0.0;
                    const double steady = index < steadyUs.size() ? steadyUs[index] : 0.0;
                    out << Summary(f, r, runner.engine(), dyn, fresh / runs, steady / runs, runs);
                } else if (opt.format == "bin") {
                    // The blocks follow each other with no header or separator, in the memory
                    // layout of the struct on this machine, so frame n of the output starts at n
                    // times sizeof(r.reg).
                    out.write(reinterpret_cast<const char*>(&r.reg), sizeof(r.reg));
                } else if (opt.format == "hex") {
                    const auto* p = reinterpret_cast<const uint8_t*>(&r.reg);
                    out << FormatHex(std::vector<uint8_t>(p, p + sizeof(r.reg))) << "\n";
                } else {
                    const Json o = FrameJson(f, r, runner.engine(), dyn);
                    if (shape == InputShape::kObject) {
                        out << Dump(o);
                    } else if (shape == InputShape::kArray) {
                        // The separator goes before each element, not after it, because the number
                        // of frames is not known while streaming. The first element opens the
                        // bracket, and the closing one is written after the pass.
                        out << (written == 0 ? "[\n" : ",\n") << Indented(o.dump(2));
                    } else {
                        out << o.dump() << "\n";
                    }
                }
                ++written;
            });
    if (opt.format == "json" && shape == InputShape::kArray) {
        out << (written == 0 ? "[]\n" : "\n]\n");
    }
    progress.Clear();
    // Finish comes last, after the closing bracket; an exception in any pass leaves the function
    // without reaching it.
    output.Finish();
}

}  // namespace

void AddFrameCommand(CLI::App& app) {
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned. The callback's copy of the shared pointer keeps them alive until then.
    auto opt = std::make_shared<FrameOptions>();
    CLI::App* cmd = app.add_subcommand(
        "frame", "Run frames through the entry points; print the register blocks");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Run one frame, or a sequence (JSON array or JSON Lines), through the library's entry "
        "points and print the register block it fills");
    cmd->add_option("input", opt->input, "Frame file (see examples/README.md), or - for stdin")
        ->capture_default_str();
    // The membership check is what lets RunFrame treat anything other than summary, bin and hex as
    // json. A new format needs both a name here and a branch there.
    cmd->add_option("--format,-f", opt->format,
                    "json (every table and word by name, with the curve the frame built), bin "
                    "(the 4432-byte blocks), hex (one line per frame) or summary (readable)")
        ->check(CLI::IsMember({"json", "bin", "hex", "summary"}))
        ->capture_default_str();
    cmd->add_flag("--log", opt->log, "Show the library's log lines on standard error");
    cmd->add_flag("--keep-going", opt->keepGoing,
                  "Write every frame although the library refused some (each is named on "
                  "standard error and its block is all zeros); without it a refused frame ends "
                  "the run with status 1");
    cmd->add_option("--repeat", opt->repeat,
                    "Runs for the times per frame of the summary: the sequence this many times on "
                    "one engine (steady) and on new engines (fresh)")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    cmd->add_option("--frames", opt->frames,
                    "Output for frames A..B-1 only (A:B, either end optional; earlier frames "
                    "still run)")
        ->check(FrameRangeText());
    // The validator sees only values the user gives, so the default of 0 passes to the source
    // unchanged when the option is absent.
    cmd->add_option("--peak", opt->peak, "Screen peak of every frame, nits")->check(PeakNits());
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt]() { RunFrame(*opt); });
}

}  // namespace tool
