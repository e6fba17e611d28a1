// tavrel edit: a frame sequence cut, reordered, stretched or joined as its clip was, so that the
// metadata stays on its pictures.
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "cli/frame_input.h"
#include "frames/edit.h"
#include "frames/frame.h"
#include "frames/frame_spool.h"

namespace tool {
namespace {

// Applies a list of edits to a sequence of frame references and writes the resulting frames as
// JSON Lines. AddEditCommand records each operation in command-line order, and RunEdit parses
// them, loads all frames into one spool and lets every edit rework the sequence left by the one
// before. Frame documents stay in the spool until output, where each reference is resolved and its
// frame renamed, retimed and checked. All inputs are read and all edits applied before the output
// is opened.
struct EditOptions {
    std::string input;
    std::string output;
    bool insertEmpty = false;
    std::vector<std::pair<std::string, std::string>> operations;  // option, value, in order
};

// Reads every frame of `path` into the spool, each checked as `frame` reads it; returns their
// presentation times (NaN for a frame without one).
std::vector<double> ReadInto(const std::string& path, FrameSpool& spool) {
    std::vector<double> pts;
    ReadInputFrames(path, SourceOptions{}, [&](Json&& doc, size_t index, InputShape) {
        FrameInput f;
        try {
            f = ParseFrame(doc, index);
        } catch (const Error& e) {
            // Several files can be read in one run, so the message names the one at fault.
            throw Error(path + ": " + e.what());
        }
        // The document and its time are added together, so the n-th time returned belongs to the
        // n-th frame this call put in the spool.
        spool.Add(doc);
        pts.push_back(f.hasPts && std::isfinite(f.pts) ? f.pts
                                                       : std::numeric_limits<double>::quiet_NaN());
        return true;
    });
    if (pts.empty()) {
        throw Error(path + ": no frames");
    }
    return pts;
}

void RunEdit(const EditOptions& opt) {
    std::vector<EditOperation> ops;
    std::vector<std::string> inputs{opt.input};
    for (const auto& [option, value] : opt.operations) {
        ops.push_back(ParseEditOperation(option, value));
        // One flag covers all operations, wherever --insert-empty stood on the command line.
        ops.back().empty = opt.insertEmpty;
        if (!ops.back().file.empty()) {
            inputs.push_back(ops.back().file);
        }
    }
    DeclareInputs(inputs, opt.output);

    FrameSpool spool;
    EditSequence seq = MakeSequence(ReadInto(opt.input, spool), 0);
    // The files the operations name are read before any operation runs, so that a bad file
    // fails before the work.
    std::vector<EditSequence> concats(ops.size());
    // Both lists run parallel to ops; an entry stays default-made unless its operation is of the
    // matching kind.
    std::vector<Json> edls(ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind == EditKind::kConcat) {
            // Taken before ReadInto grows the spool: after a main input of 100 frames, the first
            // joined file starts at 100. Reading the size inside the call below would leave it to
            // the order in which arguments are evaluated.
            const auto first = static_cast<uint32_t>(spool.size());
            concats[i] = MakeSequence(ReadInto(ops[i].file, spool), first);
        } else if (ops[i].kind == EditKind::kEdl) {
            edls[i] = ParseJson(ReadText(ops[i].file), ops[i].file);
            // Run here only for its errors; the result is dropped and ApplyEdit is given the JSON.
            ParseEdl(edls[i], ops[i].file);
        }
    }
    for (size_t i = 0; i < ops.size(); ++i) {
        ApplyEdit(seq, ops[i], &concats[i], &edls[i]);
    }

    OutputStream output(opt.output);
    std::ostream& out = output.out();
    std::string line;
    for (size_t i = 0; i < seq.refs.size(); ++i) {
        // Several references may point to one spooled frame, so changes are made to this local
        // document, and the name is the output position.
        Json frame = spool.Get(seq.refs[i].frame);
        frame["name"] = std::to_string(i);
        if (seq.timed) {
            // Rounded to whole nanoseconds: 1/24 s is written as 0.041666667.
            frame["pts"] = std::round(seq.pts[i] * 1e9) / 1e9;
        } else {
            // A sequence without times must not keep a pts that some of its frames brought from
            // their source.
            frame.erase("pts");
        }
        if (seq.refs[i].empty) {
            RemoveCuva(frame);
        }
        ParseFrame(frame, i);  // what is written reads back as a frame
        line = frame.dump();
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    output.Finish();
}

}  // namespace

// The options object is shared with the callbacks, which run during parsing, after this function
// has returned.
void AddEditCommand(CLI::App& app) {
    auto opt = std::make_shared<EditOptions>();
    CLI::App* cmd = app.add_subcommand("edit", "Cut, reorder, stretch or join a frame sequence");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Apply edits to a frame sequence in the order given, as the clip was edited; positions "
        "are frame indices or times HH:MM:SS.mmm matched against pts. name and pts are written "
        "anew (frames evenly timed from the first frame's pts); JSON Lines out");
    cmd->add_option("frames", opt->input,
                    "Frames (JSON Lines, a JSON array or one frame) or a clip that extract "
                    "reads; - for standard input")
        ->required();
    cmd->add_option("--output,-o", opt->output, "Output file (- for standard output)")->required();
    struct Op {
        const char* name;
        const char* value;
        const char* help;
    };
    // The option names double as keys: each is stored with its value and handed to
    // ParseEditOperation, so a new row needs support there as well.
    const Op ops[] = {
        {"--cut", "A:B", "Keep frames A to B-1 (either end may be left out)"},
        {"--drop", "LIST", "Drop the frames listed (positions and ranges A:B, comma-separated)"},
        {"--duplicate", "LIST", "Show each frame listed twice"},
        {"--insert", "N@K", "Insert N copies of frame K before it (K may be the end)"},
        {"--concat", "FILE", "Append another frame file, its times continuing"},
        {"--shift", "SECONDS", "Move every pts by SECONDS"},
        {"--fps", "OLD:NEW",
         "Change the frame rate, each new frame taking the frame nearest its time (24000/1001)"},
        {"--edl", "FILE", "Apply an edit list: source ranges in output order, as sync writes"},
    };
    for (const Op& o : ops) {
        // Captured by value, since the lambda outlives this loop.
        const std::string name = o.name;
        // trigger_on_parse makes CLI11 call the lambda as each option is met, which keeps mixed
        // options in order: --cut 10:20 --shift 1 --cut 0:5 gives three entries in that sequence.
        // Without it the calls would come option by option after parsing, and the two cuts would
        // no longer surround the shift.
        cmd->add_option_function<std::string>(
               name,
               [opt, name](const std::string& value) { opt->operations.emplace_back(name, value); },
               o.help)
            ->type_name(o.value)
            ->trigger_on_parse()
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    cmd->add_flag("--insert-empty", opt->insertEmpty,
                  "Inserted frames carry no CUVA metadata (hdr10 or hlg) instead of copies");
    cmd->callback([opt]() { RunEdit(*opt); });
}

}  // namespace tool
