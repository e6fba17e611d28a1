// tavrel render: what a screen shows of a clip's pictures, through the display model.
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "frames/frame_source.h"
#include "view/Render.h"

namespace tool {
namespace {

// Turns the command line of render into one checked RenderOptions and passes it to RenderClip,
// which does the rendering. AddRenderCommand binds the options to a shared RenderArgs that holds
// values as typed. Its callback insists on an input, declares the inputs against the output, and
// then calls Resolve. Resolve works out the frame range, the output format and the comparison
// mode, and throws when they do not fit together, so a bad combination stops the command before
// RenderClip is entered.
struct RenderArgs {
    std::string input;
    double peak = 0;
    std::string format;
    std::string output;
    long frame = -1;
    std::string frames;
    int every = 1;
    std::string framesFrom;
    std::string compare;
    bool falseColor = false;
    std::string stats;
    std::string registers;
    std::string transfer;
    int threads = 0;
    int renderThreads = 0;
};

// Returns the lower-cased text after the last dot, without the dot, or an empty string. A dot
// counts only when it comes after the last slash: out/A.MKV gives "mkv", while clips.v2/out gives
// "" because its dot belongs to the folder.
std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string e = path.substr(dot + 1);
    for (char& c : e) {
        // tolower is defined only for unsigned char values and EOF, and char may be signed, so a
        // byte beyond ASCII in a path has to be converted first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return e;
}

// Copies the plain fields, then derives the rest. Conflicts are thrown as CLI::ValidationError
// with the option's name, the same type the parser uses for its own checks. DeclareInputs must
// have run before, because the CheckNotAnInput calls at the end rely on it.
RenderOptions Resolve(const RenderArgs& a) {
    RenderOptions o;
    o.input = a.input;
    o.peak = a.peak;
    o.output = a.output;
    o.framesFrom = a.framesFrom;
    o.falseColor = a.falseColor;
    o.stats = a.stats;
    o.registers = a.registers;
    o.transfer = a.transfer;
    o.threads = a.threads;
    o.renderThreads = a.renderThreads;
    o.every = a.every;
    // frame is -1 unless --frame was typed, and the option's check refuses negative numbers, so
    // the sign tells whether it was given. The range is half-open: --frame 5 becomes 5..6 and
    // holds picture 5 alone.
    if (a.frame >= 0) {
        o.range = FrameRange{a.frame, a.frame + 1};
    } else if (!a.frames.empty()) {
        try {
            o.range = ParseFrameRange(a.frames);
        } catch (const Error& e) {
            // Rethrown as the parser's error type so that the message is tied to --frames.
            throw CLI::ValidationError("--frames", e.what());
        }
    }
    // Follows from the range and not from which option was used, so --frames 7:8 counts as a
    // single picture just as --frame 7 does.
    o.single = o.range.last == o.range.first + 1;

    std::string format = a.format;
    const std::string ext = Extension(a.output);
    // Without --format the output's extension decides. The order matters for names without a known
    // extension: an empty name and "-" are handled before the last branch, which takes anything
    // else, such as a folder name, as PNG.
    if (format.empty()) {
        if (ext == "png") {
            format = "png";
        } else if (ext == "mkv" || ext == "mp4") {
            format = "video";
        } else if (a.output.empty() || a.output == "-" || ext == "rgb" || ext == "rgb48" ||
                   ext == "raw") {
            // One picture with no output at all becomes png and so meets the demand for -o below.
            // An explicit "-" stays rgb48 even for one picture, because PNG is not written to
            // standard output.
            format = a.output.empty() && o.single ? "png" : "rgb48";
        } else {
            format = "png";
        }
    }
    if (format == "png" || format == "png16") {
        o.format = format == "png" ? RenderFormat::kPng : RenderFormat::kPng16;
        if (a.output.empty() || a.output == "-") {
            throw CLI::ValidationError("--output",
                                       "PNG output needs -o FILE.png (one picture) "
                                       "or -o FOLDER (several)");
        }
    } else if (format == "rgb48") {
        o.format = RenderFormat::kRgb48;
    } else {
        // The membership check on --format leaves "video" as the only value that can get here.
        o.format = RenderFormat::kVideo;
        // Needed for a typed --format video, which may come with any output name; when the name
        // chose the format, this has already been established.
        if (ext != "mkv" && ext != "mp4") {
            throw CLI::ValidationError("--output", "a video is written to a .mkv or .mp4 file");
        }
    }
    if (o.falseColor && o.format == RenderFormat::kRgb48) {
        // The codes stay the model's; the scale is drawn into pictures.
        throw CLI::ValidationError("--false-color", "needs a picture output (png, png16, video)");
    }
    if (a.compare == "plain") {
        o.compare = CompareMode::kPlain;
    } else if (a.compare == "static") {
        o.compare = CompareMode::kStatic;
    } else if (!a.compare.empty()) {
        char* end = nullptr;
        o.peak2 = std::strtod(a.compare.c_str(), &end);
        // The whole text must be a number: "600nits" stops strtod at the n and is refused, and so
        // is text with no number at all. Writing !(peak2 > 0) also refuses NaN, which strtod
        // accepts as "nan" and which would pass a peak2 <= 0 test; infinity fails the upper bound.
        if (end == a.compare.c_str() || *end != '\0' || !(o.peak2 > 0) || o.peak2 > 10000) {
            throw CLI::ValidationError(
                "--compare",
                "plain, static or a second screen's peak in nits (0..10000), not " + a.compare);
        }
        o.compare = CompareMode::kScreen;
    }
    // The output was checked against the inputs when they were declared; the other files
    // written are checked before any work too.
    CheckNotAnInput(a.stats);
    CheckNotAnInput(a.registers);
    return o;
}

}  // namespace

void AddRenderCommand(CLI::App& app) {
    auto args = std::make_shared<RenderArgs>();
    CLI::App* cmd = app.add_subcommand("render", "Show what a screen makes of a clip's pictures");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Render the pictures of a PQ or HLG clip as a screen of --peak nits shows them: each "
        "picture's register block from the engine (the clip's frames run in order, as frame runs "
        "them; CUVA frames with their metadata, PQ without CUVA as HDR10 with the clip's static "
        "metadata, HLG as HLG), then the display model of tavrel/display.h on every pixel. The "
        "model's input is the picture's Y'CbCr as R'G'B' 10-bit codes, converted in double "
        "precision with the clip's matrix and range; chroma is upsampled by nearest sample. "
        "Outputs: png (8-bit sRGB of what the screen shows, BT.709 primaries, clipped; several "
        "pictures go into a folder as frame-INDEX-TIMEs.png), png16 (16-bit PQ, BT.2020 "
        "primaries, tagged by a cICP chunk), rgb48 (the panel codes, 16-bit little-endian R, G, "
        "B per pixel, row by row, picture after picture), or a .mkv/.mp4 video (8-bit BT.709, "
        "H.264, the clip's timestamps, no audio)");
    cmd->add_option("input", args->input, "Video file (any container and codec FFmpeg decodes)");
    // Required, so the default of 0 in RenderArgs does not reach Resolve.
    cmd->add_option("--peak", args->peak, "Screen peak, nits (1 to 10000)")
        ->required()
        ->check(PeakNits());
    cmd->add_option("--output,-o", args->output,
                    "Output file, folder (PNG of several pictures) or - (rgb48 to standard "
                    "output)");
    // The default stays an empty string, which Resolve reads as "choose by the output's name"; no
    // separate flag for a typed format is needed.
    cmd->add_option("--format,-f", args->format,
                    "png, png16, rgb48 or video (default: by the output's name; png for one "
                    "picture, rgb48 to standard output)")
        ->check(CLI::IsMember({"png", "png16", "rgb48", "video"}));
    // The upper bound keeps frame + 1 in Resolve far from overflow. The shift by 40 needs a 64-bit
    // long.
    auto* frame = cmd->add_option("--frame", args->frame, "Render picture K only (from 0)")
                      ->check(CLI::Range(0L, 1L << 40));
    auto* frames = cmd->add_option(
        "--frames", args->frames,
        "Render pictures A..B-1 (A:B, either end optional; the earlier frames still run)");
    // Typing both is a parse error, so Resolve can look at --frame first without silently dropping
    // a --frames range.
    frame->excludes(frames);
    cmd->add_option("--every", args->every, "Render every N-th picture (from the first rendered)")
        ->check(CLI::Range(1, 1 << 30))
        ->capture_default_str();
    cmd->add_option("--frames-from", args->framesFrom,
                    "Frame file whose metadata replaces the clip's, one frame per picture (a "
                    "preview before inject); - for standard input");
    // Takes either a word or a number, so no membership check is attached here; Resolve validates
    // the text.
    cmd->add_option("--compare", args->compare,
                    "Two halves side by side, each labelled: the tone-mapped picture on the left "
                    "and on the right plain (the same screen without tone mapping: unit luma "
                    "gains and saturation, light clipped at the peak), static (the clip as HDR10 "
                    "with the static knee tables and its mastering data; HLG as HLG) or NITS2 "
                    "(a second screen)");
    cmd->add_flag("--false-color", args->falseColor,
                  "Show the output luminance in bands of nits, with the legend in the picture; "
                  "pixels the screen clips (panel code 4095 where the signal's light is above "
                  "the peak) in magenta");
    cmd->add_option("--stats", args->stats,
                    "Per rendered picture, CSV (or JSON Lines for a .jsonl name): index, pts, "
                    "outMaxNits, outAverageNits, clippedShare, darkenedShare (darker than half "
                    "the plain display), screenPeakNits");
    cmd->add_option("--registers", args->registers,
                    "Write each rendered picture's register block (4432 bytes, as frame --format "
                    "bin) to this file");
    cmd->add_option("--transfer", args->transfer,
                    "pq or hlg, for a stream that does not say (or says wrongly)")
        ->check(CLI::IsMember({"pq", "hlg"}));
    cmd->add_option("--threads", args->threads,
                    "Decoder threads; 0: one per processor, at most 6 (each holds pictures)")
        ->check(CLI::Range(0, 64))
        ->capture_default_str();
    cmd->add_option("--render-threads", args->renderThreads,
                    "Threads that convert and render the pictures; 0: one per processor")
        ->check(CLI::Range(0, 256))
        ->capture_default_str();
    cmd->callback([args]() {
        // The positional is not marked as required, so its absence is raised here, with the
        // exception type the parser uses for a missing option.
        if (args->input.empty()) {
            throw CLI::RequiredError("input");
        }
        // Has to come before Resolve, which checks the stats and registers files against the
        // inputs declared here.
        DeclareInputs({args->input, args->framesFrom}, args->output);
        RenderClip(Resolve(*args));
    });
}

}  // namespace tool
