// tavrel import-ffprobe: every video frame of an ffprobe -show_frames listing as a tool frame.
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "frames/ffprobe.h"
#include "frames/ffprobe_listing.h"
#include "frames/syntax.h"

namespace tool {
namespace {

struct ImportOptions {
    std::string input = "-";
    std::string output;
    std::string content;
    double peak = 1000;
    bool jsonl = false;
};

// What no ffprobe listing can carry, said once in every imported frame.
const char* const kFfprobeLimits =
    "Imported from ffprobe -show_frames output. ffprobe keeps only the last spline segment of "
    "each parameter set (printing it once per segment) and reads 3Spline_enable_flag only when "
    "base_enable_flag is 1, so sets with two segments lose their first one and streams with a "
    "set without base parameters are misread; decode the payload itself where that matters.";

// The content of a frame: CUVA frames by --content or their transfer; frames without CUVA side
// data as the same signal without dynamic metadata (hdr10 for PQ, hlg for HLG). A frame whose
// signal says neither, in a listing without CUVA frames, is not HDR and is left out ("").
std::string ContentOf(const ImportedFrame& f, const std::string& forced, bool listingHasCuva) {
    std::string signal;
    if (!forced.empty()) {
        signal = forced == "cuva-hlg" ? "hlg" : "pq";
    } else if (f.colorTransfer == "arib-std-b67") {
        signal = "hlg";
    } else if (f.colorTransfer == "smpte2084" || f.cuva || listingHasCuva) {
        signal = "pq";
    } else {
        return "";
    }
    if (f.cuva) {
        return signal == "hlg" ? "cuva-hlg" : "cuva-pq";
    }
    return signal == "hlg" ? "hlg" : "hdr10";
}

// A video file (or any binary file) is recognised by its first bytes, before it is read whole.
bool StartsLikeBinary(const std::string& path) {
    struct stat st {};
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    char head[4096];
    in.read(head, sizeof(head));
    return std::string(head, static_cast<size_t>(in.gcount())).find('\0') != std::string::npos;
}

std::vector<ImportedFrame> ReadFrames(const std::string& input) {
    if (StartsLikeBinary(input)) {
        throw Error(input + ": " + kNotFfprobeOutput);
    }
    const std::string text = ReadText(input);
    try {
        return ParseFfprobeFrames(text);
    } catch (const Error& e) {
        throw Error(input + ": " + e.what());
    }
}

void RunImport(const ImportOptions& given) {
    DeclareInputs({given.input}, given.output);
    // An output named .jsonl is JSON Lines, one named .json a JSON array.
    ImportOptions opt = given;
    const std::string byName = JsonFormatFor(given.output, "", false);
    if (given.jsonl && byName == "json") {
        throw UsageError("--jsonl does not match the output " + given.output +
                         " (.json is written as one JSON document)");
    }
    opt.jsonl = given.jsonl || byName == "jsonl";
    const std::vector<ImportedFrame> frames = ReadFrames(opt.input);
    bool hasCuva = false;
    for (const ImportedFrame& f : frames) {
        hasCuva = hasCuva || f.cuva;
    }
    std::string out;
    Json all = Json::array();
    size_t written = 0;
    for (const ImportedFrame& f : frames) {
        const std::string content = ContentOf(f, opt.content, hasCuva);
        if (content.empty()) {
            continue;
        }
        ++written;
        Json frame = Json::object();
        frame["name"] = "ffprobe frame " + std::to_string(f.frameIndex);
        if (f.hasPts) {
            frame["pts"] = f.pts;
        }
        if (f.cuva) {
            Json comment = Json::array({kFfprobeLimits});
            for (const std::string& n : f.notes) {
                comment.push_back(n);
            }
            frame["comment"] = comment;
        }
        frame["content"] = content;
        frame["screen"] = Json{{"peak", opt.peak}};
        if (f.staticMetadata.is_object()) {
            frame["static"] = f.staticMetadata;
        }
        if (!f.cuva) {
            if (opt.jsonl) {
                out += frame.dump() + "\n";
            } else {
                all.push_back(frame);
            }
            continue;
        }
        try {
            JsonToMetadata(f.elements);
        } catch (const Error& e) {
            throw Error(opt.input + ": ffprobe frame " + std::to_string(f.frameIndex) + ": " +
                        e.what());
        }
        frame["dynamic"] = Json{{"elements", f.elements}};
        if (opt.jsonl) {
            out += frame.dump() + "\n";
        } else {
            all.push_back(frame);
        }
    }
    if (written == 0) {
        throw Error(opt.input +
                    ": no CUVA dynamic-metadata side data found, and no PQ or HLG video frame");
    }
    WriteOutput(opt.output, opt.jsonl ? out : Dump(all));
}

}  // namespace

void AddImportFfprobeCommand(CLI::App& app) {
    auto opt = std::make_shared<ImportOptions>();
    CLI::App* cmd =
        app.add_subcommand("import-ffprobe", "Turn an ffprobe -show_frames listing into frames");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Turn every video frame of `ffprobe -show_frames` output (default text or -of json) into "
        "frames of the tool's frame format: their pts, CUVA side data as dynamic metadata, "
        "mastering display and content light level as static metadata (a JSON array, or JSON "
        "Lines)");
    cmd->add_option("input", opt->input, "ffprobe output file, or - for standard input")
        ->capture_default_str();
    cmd->add_option("--peak", opt->peak, "Screen peak of the frames, nits (1 to 10000)")
        ->check(PeakNits())
        ->capture_default_str();
    cmd->add_option("--content", opt->content,
                    "cuva-pq or cuva-hlg (default: from each frame's color_transfer, cuva-pq "
                    "unless it is arib-std-b67)")
        ->check(CLI::IsMember({"cuva-pq", "cuva-hlg"}));
    cmd->add_flag("--jsonl", opt->jsonl, "Write JSON Lines, one frame per line");
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt]() { RunImport(*opt); });
}

}  // namespace tool
