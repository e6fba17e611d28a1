// Edits of a frame sequence (cut, drop, duplicate, insert, concatenate, shift, frame-rate change,
// edit list), so that the metadata of an edited clip can be made from the frames of its source.
//
// A sequence is held as references to the frames read (an index and the frame's time), never as
// the frames themselves: the operations only move references, and the command writes the frames
// in one pass at the end (frames/frame_spool.h), so memory grows by a few bytes per frame.
#ifndef TAVREL_TOOLS_FRAMES_EDIT_H
#define TAVREL_TOOLS_FRAMES_EDIT_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/common.h"

namespace tool {

// A frame rate as a fraction, e.g. 24000/1001.
struct Rate {
    int64_t num = 0;
    int64_t den = 1;
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
};
// "24", "24000/1001" or "23.976"; throws Error on anything else or a rate that is not above 0.
Rate ParseRate(const std::string& text);

// A position in a sequence: a frame index, or a time (HH:MM:SS.mmm) matched against the frames'
// presentation times.
struct Position {
    bool isTime = false;
    int64_t index = 0;
    double seconds = 0;
    std::string text;
};
// Parses one position; returns false when `text` is neither form.
bool ParsePosition(const std::string& text, Position& out);

// A range "A:B" (A to B-1; either end may be left out: the start, the end).
struct PositionRange {
    bool single = false;  // one position: the range of that one frame
    bool hasFirst = false;
    bool hasLast = false;
    Position first;
    Position last;
};

enum class EditKind { kCut, kDrop, kDuplicate, kInsert, kConcat, kShift, kFps, kEdl };

struct EditOperation {
    EditKind kind = EditKind::kCut;
    std::string option;  // as given: "--cut", for messages
    std::string value;
    PositionRange range;              // cut
    std::vector<PositionRange> list;  // drop, duplicate (one position is a range of one)
    int64_t count = 0;                // insert: N
    Position at;                      // insert: K
    bool empty = false;               // insert: frames without CUVA
    std::string file;                 // concat, edl
    double seconds = 0;               // shift
    Rate from;                        // fps OLD
    Rate to;                          // fps NEW
    std::string where() const { return option + " " + value; }
};
// Parses the value of one operation option (`option` is "--cut", "--drop", ...); throws
// UsageError naming the option and the value.
EditOperation ParseEditOperation(const std::string& option, const std::string& value);

// One frame of an edited sequence: the frame it shows (its number among all frames read, in the
// order they were read) and whether it is written without CUVA metadata.
struct EditRef {
    uint32_t frame = 0;
    bool empty = false;
};

struct EditSequence {
    std::vector<EditRef> refs;
    std::vector<double> pts;  // one per ref when `timed`
    bool timed = false;       // every frame has a presentation time
    double duration = 0;      // frame duration in seconds (0: unknown)
};

// What the operations need of the frames read: their presentation times (NaN when a frame has
// none). `first` is the index the first of them gets among all frames read.
EditSequence MakeSequence(const std::vector<double>& pts, uint32_t first);

// Applies one operation. `concat` is the sequence of the file a kConcat appends (its own frames
// read already); `edl` the parsed edit list of a kEdl. Throws Error naming the operation and the
// position.
void ApplyEdit(EditSequence& seq, const EditOperation& op, const EditSequence* concat,
               const Json* edl);

// An edit list as `sync` writes it and `--edl` reads it: a JSON array of entries in output order,
// each a source range {"source": [A, B]} (frames A to B-1 of the input; "frames": N spreads N
// output frames over them by nearest presentation time), or {"insert": N} (N frames that exist in
// no source, written without CUVA metadata). Optional members: "confidence" (0..1), "comment".
// Checks the document; throws Error naming the entry.
struct EdlEntry {
    bool insert = false;
    int64_t first = 0;
    int64_t last = 0;
    int64_t frames = 0;  // output frames of the entry
    double confidence = -1;
};
std::vector<EdlEntry> ParseEdl(const Json& doc, const std::string& name);

// The source index of output frame j (0..frames-1) of a range of `span` source frames spread
// over `frames` output frames by nearest presentation time.
int64_t SpreadIndex(int64_t j, int64_t span, int64_t frames);

// Formats seconds as HH:MM:SS.mmm.
std::string FormatTimestamp(double seconds);

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_EDIT_H
