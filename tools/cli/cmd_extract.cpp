// tavrel extract: the CUVA metadata of every picture of a video file, as frames of the tool's
// frame format in presentation order.

#include <iostream>
#include <memory>

#include "base/Progress.h"
#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "stream/Clip.h"
#include "stream/Extract.h"

namespace tool {
namespace {

// Appends `s` as Json::dump() writes a string. Printable ASCII other than the quote and the
// backslash stands as it is in JSON, so such a string (every key, name, content and hex string of
// a frame) is copied in one piece; any other string goes through dump() itself.
void AppendString(const std::string& s, std::string& out) {
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '"' || c == '\\') {
            out += Json(s).dump();
            return;
        }
    }
    out += '"';
    out += s;
    out += '"';
}

// Appends `j` byte for byte as j.dump() writes it (no indentation). dump() escapes every string
// character by character and sets up a new writer for every call, which was most of the time
// extract spent per picture; integers are plain decimals there too, so only floating-point
// numbers and literals still go through dump().
void AppendCompact(const Json& j, std::string& out) {
    if (j.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            AppendString(it.key(), out);
            out += ':';
            AppendCompact(it.value(), out);
        }
        out += '}';
    } else if (j.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& v : j) {
            if (!first) {
                out += ',';
            }
            first = false;
            AppendCompact(v, out);
        }
        out += ']';
    } else if (j.is_string()) {
        AppendString(j.get_ref<const std::string&>(), out);
    } else if (j.is_number_unsigned()) {
        out += std::to_string(j.get<uint64_t>());
    } else if (j.is_number_integer()) {
        out += std::to_string(j.get<int64_t>());
    } else {
        out += j.dump();  // floating point, literals
    }
}

struct ExtractCommandOptions {
    std::string input;
    std::string output;
    std::string format = "jsonl";
    bool formatGiven = false;
    double peak = 0;
};

void RunExtract(const ExtractCommandOptions& opt) {
    DeclareInputs({opt.input}, opt.output);
    const ClipKind kind = DetectClip(opt.input);
    // To a file: written under a temporary name, renamed when complete. To standard output: in
    // pieces, as the frames come.
    OutputStream output(opt.output);
    std::ostream& out = output.out();
    std::string pending;  // the text of one frame
    const bool array = JsonFormatFor(opt.output, opt.format, opt.formatGiven) == "json";
    ExtractOptions eo;
    eo.peak = opt.peak;
    Progress progress("extract");
    uint64_t n = 0;
    ExtractFramesCounted(opt.input, kind, eo, [&](Json&& frame, int64_t total) {
        pending.clear();
        if (array) {
            pending += n == 0 ? "[\n  " : ",\n  ";
        }
        AppendCompact(frame, pending);
        if (!array) {
            pending += '\n';
        }
        out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
        ++n;
        progress.Update(n, total);
        return true;
    });
    out << (array ? (n == 0 ? "[]\n" : "\n]\n") : "");
    output.Finish();
}

}  // namespace

void AddExtractCommand(CLI::App& app) {
    auto opt = std::make_shared<ExtractCommandOptions>();
    CLI::App* cmd =
        app.add_subcommand("extract", "Frames of the frame format from an HEVC stream or a clip");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "The CUVA metadata of every picture of an HEVC stream, MP4/MOV, Matroska/WebM or MPEG-TS "
        "file as frames of the tool's frame format, in presentation order");
    cmd->add_option("input", opt->input, "Video file")->required();
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->add_option("--peak", opt->peak,
                    "Screen peak of every frame, nits, 1 to 10000 (default: the frame "
                    "format's)")
        ->check(PeakNits());
    CLI::Option* format =
        cmd->add_option("--format,-f", opt->format,
                        "jsonl (one frame per line) or json (an array); an output named .json or "
                        ".jsonl chooses")
            ->check(CLI::IsMember({"jsonl", "json"}))
            ->capture_default_str();
    cmd->callback([opt, format]() {
        opt->formatGiven = format->count() > 0;
        RunExtract(*opt);
    });
}

}  // namespace tool
