// tavrel sync: the metadata of a source clip carried onto an edit of it, each picture of the edit
// getting the frame of the source picture it shows, found by comparing the pictures.
#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Progress.h"
#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "cli/frame_input.h"
#include "frames/frame.h"
#include "frames/frame_spool.h"
#include "stream/DecodePass.h"
#include "stream/FrameWriter.h"
#include "stream/PictureMatch.h"

namespace tool {
namespace {

// Carries per-picture metadata from a source clip onto an edit of it by comparing what the
// pictures look like. RunSync checks and spools the source's frames, has Measure compute a
// signature for the pictures of both clips in parallel, and lets MatchPictures name a source
// picture, or none, for each edited one. A source picture's index is also the index of its frame
// in the spool, which is why the two counts must agree before matching. One frame per edited
// picture is then written, followed on request by an edit list and a summary.
struct SyncOptions {
    std::string source;
    std::string frames;
    std::string edited;
    std::string output;
    std::string edl;
    std::string fill = "none";
    std::string transfer;
    int threads = 0;
    bool summary = false;
};

// signatures and pts run in parallel: entry i of both belongs to picture i of the clip.
struct ClipSignatures {
    std::vector<PictureSignature> signatures;
    std::vector<double> pts;
    Signal signal = Signal::kPq;
};

// Decodes one whole clip and keeps signatures and times, not pictures. RunSync calls it on two
// threads at once, so it works on its own local objects and only reads opt; the second call passes
// a null progress so that one thread alone drives the progress line.
ClipSignatures Measure(const SyncOptions& opt, const std::string& path, const char* stage,
                       Progress* progress) {
    DecodePassOptions po;
    po.input = path;
    po.threads = opt.threads;
    po.transfer = opt.transfer;
    DecodePass pass(po, progress);
    ClipSignatures clip;
    pass.Run(stage, [&](const DecodedPicture& p) {
        // Picture 0 fixes the transfer of the clip; a later picture with another one ends the pass
        // with an error.
        if (p.index() == 0) {
            clip.signal = p.conversion().signal;
        } else if (p.conversion().signal != clip.signal) {
            throw Error(path + ": picture " + std::to_string(p.index()) +
                        " changes the transfer; a clip of one transfer is compared");
        }
        clip.signatures.push_back(MeasureSignature(p.picture(), p.conversion().fullRange));
        clip.pts.push_back(p.pts());
        return true;
    });
    if (clip.signatures.empty()) {
        throw Error(path + ": no pictures");
    }
    return clip;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Any signal other than kHlg is named PQ, so a further Signal value would need its own case here.
const char* SignalName(Signal s) {
    return s == Signal::kHlg ? "HLG" : "PQ";
}

std::string Round(double v) {
    return FormatNumber("%.2f", v);
}

void RunSync(const SyncOptions& opt) {
    // Without --frames the source clip itself is read for its metadata.
    const std::string framesPath = opt.frames.empty() ? opt.source : opt.frames;
    DeclareInputs({opt.source, opt.edited, framesPath}, opt.output);
    if (!opt.edl.empty()) {
        CheckNotAnInput(opt.edl);
    }
    CheckInputFile(opt.source);
    CheckInputFile(opt.edited);
    // The frames first: a bad frame file fails before the clips are decoded.
    FrameSpool spool;
    ReadInputFrames(framesPath, SourceOptions{}, [&](Json&& doc, size_t index, InputShape) {
        try {
            // The parsed result is dropped; the call is made for the error it throws. The JSON
            // document is what gets spooled, because the output is made by editing that JSON.
            ParseFrame(doc, index);
        } catch (const Error& e) {
            throw Error(framesPath + ": " + e.what());
        }
        spool.Add(doc);
        return true;
    });

    // The two clips are decoded at the same time, each by its own decoder (the progress line
    // follows the source).
    Progress progress("sync", "pictures");
    const auto decodeStart = std::chrono::steady_clock::now();
    ClipSignatures edited;
    std::exception_ptr editedError;
    std::thread editedPass([&]() {
        try {
            edited = Measure(opt, opt.edited, "", nullptr);
        } catch (...) {
            // An exception that leaves a thread's function ends the program through
            // std::terminate, so it is stored here and rethrown on the main thread after the join.
            editedError = std::current_exception();
        }
    });
    ClipSignatures source;
    std::exception_ptr sourceError;
    try {
        source = Measure(opt, opt.source, "decoding both clips", &progress);
    } catch (...) {
        // Held back for the same end: destroying editedPass while it is still joinable would also
        // call std::terminate, so the join must come before any rethrow.
        sourceError = std::current_exception();
    }
    // After the join, edited and editedError can be read here without a lock.
    editedPass.join();
    progress.Clear();
    // If both clips fail, the source's error is the one reported.
    if (sourceError) {
        std::rethrow_exception(sourceError);
    }
    if (editedError) {
        std::rethrow_exception(editedError);
    }
    if (source.signal != edited.signal) {
        throw Error(opt.edited + " is " + SignalName(edited.signal) + " and " + opt.source +
                    " is " + SignalName(source.signal) +
                    ": an edit keeps the transfer of its source");
    }
    // A match's source index is used directly to fetch from the spool. One frame too few or too
    // many would pair pictures with the wrong metadata or reach past the end.
    if (spool.size() != source.signatures.size()) {
        throw Error(framesPath + " has " + std::to_string(spool.size()) + " frames and " +
                    opt.source + " " + std::to_string(source.signatures.size()) +
                    " pictures: one frame per picture is needed");
    }

    // hardware_concurrency may return 0 when the count is unknown, which the outer max turns into
    // 1. Four processors give 4 threads, 32 give 8.
    const int threads =
        std::max(1, std::min(8, static_cast<int>(std::thread::hardware_concurrency())));
    const auto matchStart = std::chrono::steady_clock::now();
    const std::vector<PictureMatch> matches =
        MatchPictures(source.signatures, edited.signatures, threads);
    const auto matchEnd = std::chrono::steady_clock::now();
    size_t matched = 0;
    size_t low = 0;
    for (const PictureMatch& m : matches) {
        // The comparisons add 0 or 1. low counts a subset of matched, so the two are not to be
        // summed.
        matched += m.source >= 0;
        low += m.source >= 0 && m.confidence < kLowConfidence;
    }
    // Also guards the loops below: with at least one match each entry of nearest ends up as a
    // valid index, and without any they would stay at -1 and be used to index matches.
    if (matched == 0) {
        throw Error("no picture of " + opt.edited + " is found in " + opt.source);
    }

    // A picture without a match takes the frame of the nearest matched picture, without its CUVA
    // metadata unless --fill nearest.
    std::vector<int64_t> nearest(matches.size(), -1);
    int64_t before = -1;
    // The forward sweep notes the last matched picture at or before j, or -1 ahead of the first
    // match. The backward sweep then replaces it where the next match is closer. With matches at 2
    // and 7 of ten pictures, picture 0 takes 2, picture 4 stays with 2, picture 5 takes 7 and
    // picture 9 stays with 7.
    for (size_t j = 0; j < matches.size(); ++j) {
        if (matches[j].source >= 0) {
            before = static_cast<int64_t>(j);
        }
        nearest[j] = before;
    }
    int64_t after = -1;
    // The test comes before the decrement, so the body sees the last index down to 0 and the
    // unsigned j does not wrap inside it.
    for (size_t j = matches.size(); j-- > 0;) {
        if (matches[j].source >= 0) {
            after = static_cast<int64_t>(j);
        }
        const int64_t b = nearest[j];
        // The comparison is strict, so a tie goes to the earlier match: between matches at 2 and
        // 6, picture 4 takes 2.
        if (b < 0 ||
            (after >= 0 && after - static_cast<int64_t>(j) < static_cast<int64_t>(j) - b)) {
            nearest[j] = after;
        }
    }
    FrameWriter out(opt.output);
    std::string line;
    for (size_t j = 0; j < matches.size(); ++j) {
        const bool own = matches[j].source >= 0;
        const int64_t from =
            own ? matches[j].source : matches[static_cast<size_t>(nearest[j])].source;
        // The same source frame may be fetched several times, for duplicated or filled pictures,
        // so the edits below are made on this local object.
        Json frame = spool.Get(static_cast<uint32_t>(from));
        frame["name"] = std::to_string(j);
        // The fetched frame may still carry the source's time. It is overwritten with the edit's
        // time or, when that is not finite and so has no JSON number, removed.
        if (std::isfinite(edited.pts[j])) {
            frame["pts"] = edited.pts[j];
        } else {
            frame.erase("pts");
        }
        // A picture without a match still keeps the other fields of the frame it borrowed; just
        // the CUVA part is taken out.
        if (!own && opt.fill != "nearest") {
            RemoveCuva(frame);
        }
        line = frame.dump();
        line += '\n';
        out.Put(line);
    }

    const std::vector<MatchRun> runs = MatchRuns(matches);
    std::unique_ptr<FrameWriter> edl;
    if (!opt.edl.empty()) {
        edl = std::make_unique<FrameWriter>(opt.edl);
        std::string text = "[\n";
        for (size_t r = 0; r < runs.size(); ++r) {
            const MatchRun& run = runs[r];
            text += "  {";
            if (run.source < 0) {
                text += "\"insert\": " + std::to_string(run.count);
            } else {
                // The pair is half-open: a run starting at source picture 120 with 48 pictures is
                // written as [120, 168].
                text += "\"source\": [" + std::to_string(run.source) + ", " +
                        std::to_string(run.source + run.count) + "]";
            }
            text += ", \"confidence\": " + Round(run.confidence) + "}";
            // JSON allows no comma after the last element, so the last run gets a bare line end.
            text += r + 1 < runs.size() ? ",\n" : "\n";
        }
        text += "]\n";
        edl->Put(text);
    }
    out.Finish();
    if (edl) {
        edl->Finish();
    }
    if (opt.summary) {
        size_t ranges = 0;
        for (const MatchRun& r : runs) {
            // Runs of inserted pictures have a negative source and are not counted as ranges.
            ranges += r.source >= 0;
        }
        std::cerr << "sync: " << matches.size() << " pictures of " << opt.edited << ", " << matched
                  << " matched to pictures of " << opt.source << " (" << low
                  << " with low confidence), " << matches.size() - matched << " not in the source; "
                  << ranges << " source ranges; decoding "
                  << FormatNumber("%.3f", Seconds(decodeStart, matchStart)) << " s, matching "
                  << FormatNumber("%.3f", Seconds(matchStart, matchEnd)) << " s\n";
    }
}

}  // namespace

void AddSyncCommand(CLI::App& app) {
    auto opt = std::make_shared<SyncOptions>();
    CLI::App* cmd = app.add_subcommand(
        "sync", "Carry a clip's metadata onto an edit of it, picture by picture");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "For every picture of the edited clip, find the picture of the source it shows by "
        "comparing the pictures (cuts, reordered scenes, inserted, dropped and duplicated "
        "pictures, another frame rate, a re-encode, scaling, letterbox bars), and write the "
        "edited clip's frames with the metadata of those source pictures; a picture the source "
        "lacks gets none");
    cmd->add_option("--source", opt->source, "The source clip")->required();
    cmd->add_option("--to", opt->edited, "The edited clip")->required();
    cmd->add_option("--frames", opt->frames,
                    "The source's frames, one per picture (default: what extract reads from the "
                    "source)");
    cmd->add_option("--output,-o", opt->output, "Frames of the edited clip (- for standard output)")
        ->required();
    cmd->add_option("--edl", opt->edl,
                    "Write the edit list found: runs of source pictures with their confidence");
    // The membership check means that RunSync may treat anything other than "nearest" as "none".
    cmd->add_option("--fill", opt->fill,
                    "none: a picture without a match gets no CUVA metadata; nearest: that of the "
                    "nearest matched picture")
        ->check(CLI::IsMember({"none", "nearest"}))
        ->capture_default_str();
    cmd->add_option("--transfer", opt->transfer, "pq or hlg, for clips that do not say")
        ->check(CLI::IsMember({"pq", "hlg"}));
    // Applies to each decoder, so --threads 4 asks for four threads per clip. The thread count for
    // matching is chosen separately in RunSync.
    cmd->add_option("--threads", opt->threads, "Decoder threads (0: the decoder chooses)")
        ->check(CLI::Range(0, 64));
    cmd->add_flag("--summary", opt->summary,
                  "Say on standard error how many pictures were matched, and with what confidence");
    cmd->callback([opt]() { RunSync(*opt); });
}

}  // namespace tool
