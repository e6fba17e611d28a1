// tavrel frame: frames through the entry points; the register block as JSON, bin, hex or summary.
#include <iostream>
#include <memory>
#include <sstream>

#include "base/common.h"
#include "cli/commands.h"
#include "frames/frame.h"
#include "frames/register.h"
#include "frames/runner.h"
#include "frames/syntax.h"
#include "tavrel/metadata.h"

namespace tool {
namespace {

struct FrameOptions {
    std::string input = "-";
    std::string format = "json";
    std::string output;
    bool log = false;
    bool keepGoing = false;
    int repeat = 1;
};

std::string FrameLabel(const FrameInput& f, size_t i) {
    const std::string index = "frame " + std::to_string(i);
    return f.name == index ? index : index + " (" + f.name + ")";
}

// A refused frame ends the run before anything is written, unless --keep-going: then each one is
// named on standard error and its block is all zeros in every format (status in json, a line in
// the summary).
void CheckRefused(const std::vector<FrameInput>& inputs, std::vector<FrameResult>& results,
                  bool keepGoing) {
    for (size_t i = 0; i < results.size(); ++i) {
        FrameResult& r = results[i];
        if (r.status == 0) {
            continue;
        }
        const std::string what = FrameLabel(inputs[i], i) +
                                 ": ProcessHdrAlgos refused the frame (result " +
                                 std::to_string(r.status) + ")";
        if (!keepGoing) {
            throw Error(what + "; --keep-going writes the others");
        }
        r.reg = hdmd::HdrRegister{};
        std::cerr << "tavrel: warning: " << what << "; its register block is written as zeros\n";
    }
}

Json DecodedElements(const FrameInput& f) {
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
    if (r.status != 0) {
        o << "  frame rejected by ProcessHdrAlgos (result " << r.status << ")\n";
        return o.str();
    }
    o << "  screen peak " << FormatNumber("%g", f.peak) << " nits, used "
      << FormatNumber("%g", e.maxDisplayLum) << " nits (PQ " << FormatNumber("%.4f", e.maxDisplayPq)
      << ")\n";
    if (t <= 1 && dyn.contains("elements")) {
        const Json& el = dyn["elements"];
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

void RunFrame(const FrameOptions& opt) {
    InputShape shape;
    std::vector<Json> docs = ReadFrameDocuments(opt.input, &shape);
    std::vector<FrameInput> inputs;
    for (size_t i = 0; i < docs.size(); ++i) {
        inputs.push_back(ParseFrame(docs[i], i));
    }

    LogCapture log(opt.log);
    std::vector<FrameResult> results;
    std::vector<Json> curves;
    std::vector<Json> dyns;
    std::vector<double> totalUs(inputs.size(), 0.0);
    {
        FrameRunner runner(log);
        for (FrameInput& f : inputs) {
            results.push_back(runner.Run(f));
            curves.push_back(CurveToJson(runner.engine()));
            log.pause(true);
            dyns.push_back(f.cfg.contentType <= 1 ? DecodedElements(f) : Json::object());
            log.pause(false);
            totalUs[results.size() - 1] += results.back().microseconds;
        }
    }
    CheckRefused(inputs, results, opt.keepGoing);
    // Further timing runs, each on a fresh engine, without log output.
    const int runs = opt.repeat < 1 ? 1 : opt.repeat;
    log.pause(true);
    for (int k = 1; k < runs; ++k) {
        FrameRunner runner(log);
        for (size_t i = 0; i < inputs.size(); ++i) {
            totalUs[i] += runner.Run(inputs[i]).microseconds;
        }
    }
    if (opt.format == "summary") {
        // The steady time: one engine runs the sequence again and again (after the first pass,
        // which warms it up), as a driver's engine sees a stream.
        std::vector<double> steadyUs(inputs.size(), 0.0);
        {
            FrameRunner steady(log);
            for (int k = 0; k <= runs; ++k) {
                for (size_t i = 0; i < inputs.size(); ++i) {
                    const double us = steady.Run(inputs[i]).microseconds;
                    steadyUs[i] += k > 0 ? us : 0.0;
                }
            }
        }
        // A summary reads the engine right after each frame, so the sequence runs once more.
        FrameRunner runner(log);
        std::string text;
        for (size_t i = 0; i < inputs.size(); ++i) {
            FrameResult r = runner.Run(inputs[i]);
            text += Summary(inputs[i], r, runner.engine(), dyns[i], totalUs[i] / runs,
                            steadyUs[i] / runs, runs);
        }
        log.pause(false);
        WriteOutput(opt.output, text);
        return;
    }
    log.pause(false);

    if (opt.format == "bin") {
        std::string bytes;
        for (const FrameResult& r : results) {
            bytes.append(reinterpret_cast<const char*>(&r.reg), sizeof(r.reg));
        }
        WriteOutput(opt.output, bytes);
        return;
    }
    if (opt.format == "hex") {
        std::string text;
        for (const FrameResult& r : results) {
            const auto* p = reinterpret_cast<const uint8_t*>(&r.reg);
            text += FormatHex(std::vector<uint8_t>(p, p + sizeof(r.reg))) + "\n";
        }
        WriteOutput(opt.output, text);
        return;
    }
    std::vector<Json> items;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const FrameInput& f = inputs[i];
        Json o = Json::object();
        o["name"] = f.name;
        if (f.hasPts) {
            o["pts"] = f.pts;
        }
        o["content"] = ContentName(f.cfg.contentType);
        o["contentType"] = f.cfg.contentType;
        o["screenPeak"] = f.peak;
        o["lutMode"] = f.calib.lutMode;
        o["status"] = results[i].status;
        if (!dyns[i].empty()) {
            o["dynamic"] = dyns[i];
        }
        o["curve"] = curves[i];
        o["register"] = RegisterToJson(results[i].reg);
        o["log"] = results[i].log;
        items.push_back(o);
    }
    std::string text;
    if (shape == InputShape::kObject) {
        text = Dump(items[0]);
    } else if (shape == InputShape::kArray) {
        text = Dump(Json(items));
    } else {
        for (const Json& o : items) {
            text += o.dump() + "\n";
        }
    }
    WriteOutput(opt.output, text);
}

}  // namespace

void AddFrameCommand(CLI::App& app) {
    auto opt = std::make_shared<FrameOptions>();
    CLI::App* cmd = app.add_subcommand(
        "frame", "Run frames through the entry points; print the register blocks");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Run one frame, or a sequence (JSON array or JSON Lines), through the library's entry "
        "points and print the register block it fills");
    cmd->add_option("input", opt->input, "Frame file (see examples/README.md), or - for stdin")
        ->capture_default_str();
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
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt]() { RunFrame(*opt); });
}

}  // namespace tool
