// tavrel extract: the CUVA metadata of every picture of a video file, as frames of the tool's
// frame format in presentation order.

#include <fstream>
#include <iostream>
#include <memory>

#include "base/common.h"
#include "cli/commands.h"
#include "cli/progress.h"
#include "stream/Extract.h"
#include "stream/OutputFile.h"

namespace tool {
namespace {

struct ExtractCommandOptions {
    std::string input;
    std::string output;
    std::string format = "jsonl";
    double peak = 0;
};

void RunExtract(const ExtractCommandOptions& opt) {
    if (!IsVideoInput(opt.input)) {
        std::ifstream probe(opt.input);
        if (!probe) {
            throw Error(opt.input + ": cannot open");
        }
        throw Error(opt.input +
                    ": not a video file (neither an HEVC stream nor a known container)");
    }
    std::unique_ptr<OutputFile> file;
    std::ofstream out;
    std::ostream* os = &std::cout;
    if (!opt.output.empty() && opt.output != "-") {
        file = std::make_unique<OutputFile>(opt.output);
        out.open(file->temp(), std::ios::binary);
        if (!out) {
            throw Error("cannot write " + opt.output);
        }
        os = &out;
    }
    const bool array = opt.format == "json";
    ExtractOptions eo;
    eo.peak = opt.peak;
    Progress progress("extract");
    uint64_t n = 0;
    if (array) {
        *os << "[";
    }
    ExtractFramesCounted(opt.input, eo, [&](Json&& frame, int64_t total) {
        if (array) {
            *os << (n == 0 ? "\n  " : ",\n  ");
        }
        *os << frame.dump() << (array ? "" : "\n");
        ++n;
        progress.Update(n, total);
        return true;
    });
    if (array) {
        *os << (n == 0 ? "]\n" : "\n]\n");
    }
    os->flush();
    if (!*os) {
        throw Error("cannot write " +
                    (opt.output.empty() ? std::string("standard output") : opt.output));
    }
    if (file) {
        out.close();
        file->Commit();
    }
}

}  // namespace

void AddExtractCommand(CLI::App& app) {
    auto opt = std::make_shared<ExtractCommandOptions>();
    CLI::App* cmd = app.add_subcommand(
        "extract",
        "The CUVA metadata of every picture of an HEVC stream, MP4/MOV, Matroska/WebM or MPEG-TS "
        "file as frames of the tool's frame format, in presentation order");
    cmd->add_option("input", opt->input, "Video file")->required();
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->add_option("--peak", opt->peak,
                    "Screen peak of every frame, nits (default: the frame "
                    "format's)");
    cmd->add_option("--format,-f", opt->format, "jsonl (one frame per line) or json (an array)")
        ->check(CLI::IsMember({"jsonl", "json"}))
        ->capture_default_str();
    cmd->callback([opt]() { RunExtract(*opt); });
}

}  // namespace tool
