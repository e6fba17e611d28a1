// tavrel edit: a frame sequence cut, reordered, stretched or joined as its clip was, so that the
// metadata stays on its pictures.
#include <sys/stat.h>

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

namespace tool {
namespace {

// The frames read, kept as their JSON text in an unnamed temporary file (removed by the system
// however the run ends), so that the output can take them in any order in bounded memory.
class FrameSpool {
  public:
    FrameSpool() : file_(std::tmpfile()) {
        if (file_ == nullptr) {
            throw Error("cannot create a temporary file for the frames");
        }
    }
    ~FrameSpool() { std::fclose(file_); }
    FrameSpool(const FrameSpool&) = delete;
    FrameSpool& operator=(const FrameSpool&) = delete;

    uint32_t Add(const std::string& text) {
        if (fseeko(file_, 0, SEEK_END) != 0 ||
            std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
            throw Error("cannot write the temporary file of the frames");
        }
        spans_.push_back({end_, text.size()});
        end_ += text.size();
        return static_cast<uint32_t>(spans_.size() - 1);
    }
    Json Get(uint32_t id) {
        const Span& s = spans_[id];
        text_.resize(s.size);
        if (fseeko(file_, static_cast<off_t>(s.offset), SEEK_SET) != 0 ||
            std::fread(&text_[0], 1, s.size, file_) != s.size) {
            throw Error("cannot read the temporary file of the frames");
        }
        return Json::parse(text_);
    }
    size_t size() const { return spans_.size(); }

  private:
    struct Span {
        uint64_t offset;
        uint64_t size;
    };
    std::FILE* file_;
    std::vector<Span> spans_;
    uint64_t end_ = 0;
    std::string text_;
};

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
            throw Error(path + ": " + e.what());
        }
        spool.Add(doc.dump());
        pts.push_back(f.hasPts && std::isfinite(f.pts) ? f.pts
                                                       : std::numeric_limits<double>::quiet_NaN());
        return true;
    });
    if (pts.empty()) {
        throw Error(path + ": no frames");
    }
    return pts;
}

// A frame written without CUVA metadata: the same signal without its dynamic metadata.
void MakeEmpty(Json& frame) {
    frame.erase("dynamic");
    frame.erase("comment");
    const Json& c = frame["content"];
    if (c == "cuva-pq" || c == 0) {
        frame["content"] = "hdr10";
    } else if (c == "cuva-hlg" || c == 1) {
        frame["content"] = "hlg";
    }
}

void CheckNotInput(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat out {};
    if (output.empty() || output == "-" || ::stat(output.c_str(), &out) != 0) {
        return;
    }
    for (const std::string& in : inputs) {
        struct stat st {};
        if (in != "-" && ::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev &&
            st.st_ino == out.st_ino) {
            throw Error("cannot write " + output + ": it is an input of the run (" + in + ")");
        }
    }
}

void RunEdit(const EditOptions& opt) {
    std::vector<EditOperation> ops;
    std::vector<std::string> inputs{opt.input};
    for (const auto& [option, value] : opt.operations) {
        ops.push_back(ParseEditOperation(option, value));
        ops.back().empty = opt.insertEmpty;
        if (!ops.back().file.empty()) {
            inputs.push_back(ops.back().file);
        }
    }
    CheckNotInput(opt.output, inputs);

    FrameSpool spool;
    EditSequence seq = MakeSequence(ReadInto(opt.input, spool), 0);
    // The files the operations name are read before any operation runs, so that a bad file
    // fails before the work.
    std::vector<EditSequence> concats(ops.size());
    std::vector<Json> edls(ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind == EditKind::kConcat) {
            const auto first = static_cast<uint32_t>(spool.size());
            concats[i] = MakeSequence(ReadInto(ops[i].file, spool), first);
        } else if (ops[i].kind == EditKind::kEdl) {
            edls[i] = ParseJson(ReadText(ops[i].file), ops[i].file);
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
        Json frame = spool.Get(seq.refs[i].frame);
        frame["name"] = std::to_string(i);
        if (seq.timed) {
            frame["pts"] = std::round(seq.pts[i] * 1e9) / 1e9;
        } else {
            frame.erase("pts");
        }
        if (seq.refs[i].empty) {
            MakeEmpty(frame);
        }
        ParseFrame(frame, i);  // what is written reads back as a frame
        line = frame.dump();
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    output.Finish();
}

}  // namespace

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
        const std::string name = o.name;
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
