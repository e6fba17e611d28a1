/*
 * Turns edit options and edit lists into operations on a list of frame references, and keeps the
 * frame times in step with it. ParseEditOperation checks an option's text without knowing any
 * frames; ApplyEdit later resolves its positions against the sequence as it stands then, so
 * operations run in order and each sees the indices the one before it left. MakeSequence decides
 * whether the frames count as timed, and a position given as a time can be resolved only if they
 * do. Operations other than a shift rewrite the references and then have Retime lay out even times
 * again; a shift moves the times alone.
 */
#include "frames/edit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace tool {
namespace {

// Frames an operation may make; far beyond any clip, low enough that the references stay small.
constexpr int64_t kMaxFrames = int64_t{1} << 31;
// Applies to the reduced fraction. It bounds the products of two rates in the frame-rate change to
// 10^12, which leaves ample room in 128 bits once they are multiplied by a frame index.
constexpr int64_t kMaxRatePart = 1000000;

// False for an empty string, so the number parsers below never hand std::stoll or std::stoi
// nothing to read. The cast is needed because std::isdigit is undefined for negative char values.
bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// A non-negative integer of at most 18 digits.
bool ParseCount(const std::string& s, int64_t& out) {
    // Any 18-digit number fits in int64_t, so std::stoll cannot throw for range. On failure `out`
    // keeps its value.
    if (!AllDigits(s) || s.size() > 18) {
        return false;
    }
    out = std::stoll(s);
    return true;
}

std::string Plural(int64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Splits "A:B" where A and B are positions (timestamps hold colons themselves) or empty.
bool ParseRangeText(const std::string& text, PositionRange& out) {
    // Tries every colon as the separator and accepts the text only if exactly one split works.
    // "00:00:01:00:00:02" splits only at the third colon, while "10:00:00:05" could be index 10 to
    // a time or a time to index 5, and is refused. ":" alone is the whole sequence.
    bool found = false;
    for (size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1)) {
        PositionRange r;
        const std::string a = text.substr(0, at);
        const std::string b = text.substr(at + 1);
        if ((!a.empty() && !ParsePosition(a, r.first)) ||
            (!b.empty() && !ParsePosition(b, r.last))) {
            continue;
        }
        r.hasFirst = !a.empty();
        r.hasLast = !b.empty();
        // `out` already holds the first reading at this point, so its content means nothing after
        // a false return.
        if (found) {
            return false;  // two readings
        }
        out = r;
        found = true;
    }
    return found;
}

// A list item: a position (a range of one frame) or a range.
bool ParseListItem(const std::string& text, PositionRange& out) {
    Position p;
    if (ParsePosition(text, p)) {
        // hasFirst is set along with single because ResolveRange looks at hasFirst to find the
        // start; without it the item would resolve to frame 0.
        out.single = out.hasFirst = true;
        out.first = p;
        return true;
    }
    return ParseRangeText(text, out);
}

// The index of a position in `seq`; `end` allows the position just past the last frame.
int64_t Resolve(const EditSequence& seq, const Position& p, bool end, const EditOperation& op) {
    const auto n = static_cast<int64_t>(seq.refs.size());
    if (!p.isTime) {
        // With 100 frames, index 100 is accepted only where `end` is set, as the open end of a
        // range or as an insertion point after the last frame.
        if (p.index > n || (!end && p.index == n)) {
            throw Error(op.where() + ": position " + p.text + " is past the end (" +
                        Plural(n, "frame") + ")");
        }
        return p.index;
    }
    if (!seq.timed) {
        throw Error(op.where() + ": position " + p.text +
                    " is a time, but not every frame has a pts");
    }
    // Half a frame of tolerance lets a time typed to the millisecond match a frame whose exact
    // time has more digits: at 24000/1001 the second frame is at 0.0417083 s and 0.042 finds it.
    // Without a known duration the time must match to a microsecond.
    const double d = seq.duration > 0 ? seq.duration : 0;
    const double tol = d > 0 ? d / 2 : 1e-6;
    // The binary search needs increasing times, which MakeSequence checks and Retime keeps. It
    // takes the first frame within the tolerance, so a time midway between two frames goes to the
    // earlier one.
    const auto it = std::lower_bound(seq.pts.begin(), seq.pts.end(), p.seconds - tol);
    if (it != seq.pts.end() && std::fabs(*it - p.seconds) <= tol) {
        return it - seq.pts.begin();
    }
    // The end of the last frame is also a valid end position. For 25 frames at 25 fps starting at
    // 0, the last is at 0.96 s, and 00:00:01 as a range end gives index 25.
    if (end && n > 0 && d > 0 && std::fabs(seq.pts.back() + d - p.seconds) <= tol) {
        return n;
    }
    std::string span = n == 0 ? "no frames"
                              : "frames from " + FormatTimestamp(seq.pts.front()) + " to " +
                                    FormatTimestamp(seq.pts.back());
    throw Error(op.where() + ": no frame at " + p.text + " (" + span + ")");
}

// Gives a half-open range of indices with 0 <= first < last <= n, which callers use as iterator
// offsets without checking again. A missing start means 0 and a missing end means n; "5:5" and
// "7:3" are errors rather than empty edits.
void ResolveRange(const EditSequence& seq, const PositionRange& r, const EditOperation& op,
                  int64_t& first, int64_t& last) {
    const auto n = static_cast<int64_t>(seq.refs.size());
    first = r.hasFirst ? Resolve(seq, r.first, false, op) : 0;
    if (r.single) {
        last = first + 1;  // a single position
    } else {
        last = r.hasLast ? Resolve(seq, r.last, true, op) : n;
    }
    if (last <= first) {
        throw Error(op.where() + ": the range " + std::to_string(first) + ":" +
                    std::to_string(last) + " holds no frame");
    }
}

// Frames are evenly timed after an operation that changes which frames there are: the first keeps
// the sequence's start, each next one follows by the frame duration.
void Retime(EditSequence& seq, double start, const EditOperation& op) {
    if (!seq.timed) {
        return;
    }
    // A single frame needs no step, so it passes even when the duration is unknown.
    if (seq.duration <= 0 && seq.refs.size() > 1) {
        throw Error(op.where() +
                    ": the frame duration is unknown (fewer than two timed frames); give --fps "
                    "first");
    }
    // The size follows refs, which the operation has already changed. Each time is computed from
    // its index rather than added to the one before, so rounding errors do not build up over a
    // long clip.
    seq.pts.resize(seq.refs.size());
    for (size_t i = 0; i < seq.refs.size(); ++i) {
        seq.pts[i] = start + static_cast<double>(i) * seq.duration;
    }
}

// Callers run this before they store the new references, so a refused operation leaves the
// sequence's references as they were.
void CheckSize(size_t n, const EditOperation& op) {
    if (n == 0) {
        throw Error(op.where() + ": no frame is left");
    }
    if (static_cast<int64_t>(n) > kMaxFrames) {
        throw Error(op.where() + ": more than " + std::to_string(kMaxFrames) + " frames");
    }
}

// Every item is resolved against the sequence as it was before the operation, and frames are
// marked before any moves. Overlapping ranges and repeated items therefore count once:
// "--duplicate 5,5" makes one extra copy of frame 5, and "--drop 3,4" removes the frames numbered
// 3 and 4 at the start.
void ApplyList(EditSequence& seq, const EditOperation& op, bool drop) {
    const size_t n = seq.refs.size();
    std::vector<uint8_t> marked(n, 0);
    for (const PositionRange& r : op.list) {
        int64_t a = 0;
        int64_t b = 0;
        ResolveRange(seq, r, op, a, b);
        std::fill(marked.begin() + a, marked.begin() + b, 1);
    }
    std::vector<EditRef> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // A drop copies the unmarked frames. A duplicate copies every frame here and each marked
        // one again below, so 0 1 2 with 1 marked becomes 0 1 1 2.
        if (!(drop && marked[i])) {
            out.push_back(seq.refs[i]);
        }
        if (!drop && marked[i]) {
            out.push_back(seq.refs[i]);
        }
    }
    CheckSize(out.size(), op);
    seq.refs = std::move(out);
}

void ApplyEdlEntries(EditSequence& seq, const std::vector<EdlEntry>& entries,
                     const EditOperation& op) {
    const auto n = static_cast<int64_t>(seq.refs.size());
    std::vector<EditRef> out;
    // An inserted frame still has to refer to some frame. Inserts at the head of the list have no
    // predecessor yet, so they are only counted here and refer to the first source frame once that
    // is known.
    size_t pendingInserts = 0;  // inserted frames before the first source frame
    for (size_t e = 0; e < entries.size(); ++e) {
        const EdlEntry& en = entries[e];
        if (en.insert) {
            if (out.empty()) {
                pendingInserts += static_cast<size_t>(en.frames);
            } else {
                // Inserted frames refer to the output frame just before them and differ from it
                // only in being marked empty.
                EditRef r = out.back();
                r.empty = true;
                out.insert(out.end(), static_cast<size_t>(en.frames), r);
            }
        } else {
            // Checking the end is enough, because ParseEdl has already made sure that 0 <= first <
            // last.
            if (en.last > n) {
                throw Error(op.where() + ": entry " + std::to_string(e) + ": source range " +
                            std::to_string(en.first) + ":" + std::to_string(en.last) +
                            " is past the end (" + Plural(n, "frame") + ")");
            }
            for (int64_t j = 0; j < en.frames; ++j) {
                // SpreadIndex stays within 0..span-1, so the sum stays inside the source range.
                // Source [10, 14] with 2 output frames takes frames 10 and 12.
                EditRef r = seq.refs[static_cast<size_t>(
                    en.first + SpreadIndex(j, en.last - en.first, en.frames))];
                out.push_back(r);
            }
        }
        // One entry alone may ask for up to kMaxFrames, so the running total is checked after each
        // entry and not just at the end.
        if (static_cast<int64_t>(out.size() + pendingInserts) > kMaxFrames) {
            CheckSize(out.size() + pendingInserts, op);
        }
    }
    // Also reached when the list holds nothing but inserts, since there is then no frame for them
    // to refer to.
    if (out.empty()) {
        throw Error(op.where() + ": the edit list has no source range");
    }
    if (pendingInserts > 0) {
        EditRef r = out.front();
        r.empty = true;
        out.insert(out.begin(), pendingInserts, r);
    }
    seq.refs = std::move(out);
}

}  // namespace

// A decimal rate is read as an exact fraction: "23.976" gives 23976/1000, reduced to 2997/125.
// That is close to 24000/1001 but not equal to it, so the two spellings can select different
// frames over a long clip.
Rate ParseRate(const std::string& text) {
    Rate r;
    const size_t slash = text.find('/');
    const size_t dot = text.find('.');
    int64_t a = 0;
    int64_t b = 1;
    bool ok = false;
    if (slash != std::string::npos) {
        ok = ParseCount(text.substr(0, slash), a) && ParseCount(text.substr(slash + 1), b);
    } else if (dot != std::string::npos) {
        const std::string whole = text.substr(0, dot);
        const std::string frac = text.substr(dot + 1);
        int64_t w = 0;
        int64_t f = 0;
        ok = ParseCount(whole, w) && ParseCount(frac, f) && frac.size() <= 6;
        if (ok) {
            b = 1;
            for (size_t i = 0; i < frac.size(); ++i) {
                b *= 10;
            }
            a = w * b + f;
        }
    } else {
        ok = ParseCount(text, a);
    }
    if (!ok || a <= 0 || b <= 0) {
        throw Error("frame rate \"" + text + "\" is not a rate above 0 (24, 24000/1001, 23.976)");
    }
    const int64_t g = std::gcd(a, b);
    r.num = a / g;
    r.den = b / g;
    // Tested after the reduction, so 48000000/2000000 is accepted as 24/1.
    if (r.num > kMaxRatePart || r.den > kMaxRatePart) {
        throw Error("frame rate \"" + text + "\": numerator and denominator must be at most " +
                    std::to_string(kMaxRatePart));
    }
    return r;
}

// `out` is reset first, and its text is set even when parsing fails. Digits alone are an index; a
// time needs exactly two colons, and neither form takes a sign.
bool ParsePosition(const std::string& text, Position& out) {
    out = Position{};
    out.text = text;
    if (AllDigits(text)) {
        if (text.size() > 12) {
            return false;
        }
        out.index = std::stoll(text);
        return true;
    }
    // HH:MM:SS or HH:MM:SS.fraction
    const size_t c1 = text.find(':');
    const size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
    if (c2 == std::string::npos || text.find(':', c2 + 1) != std::string::npos) {
        return false;
    }
    const std::string h = text.substr(0, c1);
    const std::string m = text.substr(c1 + 1, c2 - c1 - 1);
    std::string s = text.substr(c2 + 1);
    std::string frac;
    const size_t dot = s.find('.');
    if (dot != std::string::npos) {
        frac = s.substr(dot + 1);
        s = s.substr(0, dot);
        if (!AllDigits(frac) || frac.size() > 9) {
            return false;
        }
    }
    // The order of the tests matters: std::stoi runs only on strings already known to be two
    // digits, so it cannot throw. Hours may have one to six digits, while minutes and seconds need
    // exactly two.
    if (!AllDigits(h) || h.size() > 6 || m.size() != 2 || !AllDigits(m) || s.size() != 2 ||
        !AllDigits(s) || std::stoi(m) > 59 || std::stoi(s) > 59) {
        return false;
    }
    out.isTime = true;
    // For example, 01:02:03.5 gives 3600 + 120 + 3 + 0.5 = 3723.5 seconds.
    out.seconds = std::stod(h) * 3600 + std::stod(m) * 60 + std::stod(s) +
                  (frac.empty() ? 0.0 : std::stod("0." + frac));
    return true;
}

EditOperation ParseEditOperation(const std::string& option, const std::string& value) {
    EditOperation op;
    op.option = option;
    op.value = value;
    // A value that is no operation is a usage error; a position the frames lack is found later.
    auto fail = [&](const std::string& why) { throw UsageError(op.where() + ": " + why); };
    if (option == "--cut") {
        op.kind = EditKind::kCut;
        if (!ParseRangeText(value, op.range)) {
            fail("not a range A:B of frame indices or times HH:MM:SS.mmm");
        }
    } else if (option == "--drop" || option == "--duplicate") {
        op.kind = option == "--drop" ? EditKind::kDrop : EditKind::kDuplicate;
        size_t start = 0;
        // The comparison includes value.size() so that a trailing comma, as in "3,", yields one
        // more, empty item and is refused instead of being ignored. An empty value is refused the
        // same way.
        while (start <= value.size()) {
            const size_t comma = value.find(',', start);
            const std::string item =
                value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            PositionRange r;
            if (!ParseListItem(item, r)) {
                fail("\"" + item +
                     "\" is not a position or range (frame indices or times HH:MM:SS.mmm, "
                     "separated by commas)");
            }
            op.list.push_back(r);
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    } else if (option == "--insert") {
        op.kind = EditKind::kInsert;
        const size_t at = value.find('@');
        if (at == std::string::npos || !ParseCount(value.substr(0, at), op.count) ||
            !ParsePosition(value.substr(at + 1), op.at)) {
            fail("not N@K (N frames before position K)");
        }
        if (op.count < 1 || op.count > kMaxFrames) {
            fail("N must be 1.." + std::to_string(kMaxFrames));
        }
    } else if (option == "--concat" || option == "--edl") {
        // Only the name is kept. The content reaches ApplyEdit through its `concat` or `edl`
        // argument, which the caller must supply for these kinds.
        op.kind = option == "--concat" ? EditKind::kConcat : EditKind::kEdl;
        op.file = value;
    } else if (option == "--shift") {
        op.kind = EditKind::kShift;
        char* end = nullptr;
        op.seconds = std::strtod(value.c_str(), &end);
        // The end pointer catches trailing text, and std::isfinite catches "inf" and "nan", which
        // strtod accepts. An empty value needs its own test because there the end pointer equals
        // the end of the string.
        if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(op.seconds) ||
            std::fabs(op.seconds) > 1e9) {
            fail("not a number of seconds");
        }
    } else if (option == "--fps") {
        op.kind = EditKind::kFps;
        const size_t colon = value.find(':');
        if (colon == std::string::npos) {
            fail("not OLD:NEW (frame rates such as 24, 25 or 24000/1001)");
        }
        // A bad rate raises a plain Error; it is raised again as a UsageError that also names the
        // option.
        try {
            op.from = ParseRate(value.substr(0, colon));
            op.to = ParseRate(value.substr(colon + 1));
        } catch (const Error& e) {
            fail(e.what());
        }
    } else {
        throw UsageError("unknown edit operation " + option);
    }
    return op;
}

// `first` offsets the references, so sequences made from several files can share one numbering and
// be joined without renumbering. One missing time, or one that does not increase, makes the whole
// sequence untimed, and its times are dropped.
EditSequence MakeSequence(const std::vector<double>& pts, uint32_t first) {
    EditSequence seq;
    seq.refs.resize(pts.size());
    seq.timed = !pts.empty();
    for (size_t i = 0; i < pts.size(); ++i) {
        seq.refs[i].frame = first + static_cast<uint32_t>(i);
        seq.timed = seq.timed && std::isfinite(pts[i]);
    }
    if (seq.timed) {
        seq.pts = pts;
        for (size_t i = 1; i < pts.size(); ++i) {
            if (!(pts[i] > pts[i - 1])) {
                seq.timed = false;  // times that do not increase cannot be matched
            }
        }
    }
    if (!seq.timed) {
        seq.pts.clear();
        return seq;
    }
    // The frame duration: the median step, which a single gap or a doubled frame does not move.
    std::vector<double> steps;
    for (size_t i = 1; i < pts.size(); ++i) {
        steps.push_back(pts[i] - pts[i - 1]);
    }
    // With an even number of steps this takes the upper of the two middle ones. Steps of 0.04,
    // 0.04, 0.08 and 0.04 give 0.04. A single frame has no step and leaves the duration at 0,
    // unknown.
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2),
                         steps.end());
        seq.duration = steps[steps.size() / 2];
    }
    return seq;
}

// Spreading 4 source frames over 3 output frames gives 0, 1, 3. `frames` must be above 0. The
// doubled product comes close to 2^63 for the longest ranges allowed, hence the 128-bit
// arithmetic.
int64_t SpreadIndex(int64_t j, int64_t span, int64_t frames) {
    if (frames == span) {
        return j;
    }
    // round(j * span / frames), ties up; exact in integers.
    const __int128 num = static_cast<__int128>(j) * span * 2 + frames;
    const auto i = static_cast<int64_t>(num / (static_cast<__int128>(frames) * 2));
    // Rounding up can reach one past the range: with span 2 and 5 output frames, j = 4 gives
    // round(1.6) = 2, which is capped to 1.
    return std::min(i, span - 1);
}

void ApplyEdit(EditSequence& seq, const EditOperation& op, const EditSequence* concat,
               const Json* edl) {
    // Taken before the operation, because Retime starts the new times here. Cutting the head off a
    // clip therefore moves the remaining frames back to the old start time.
    const double start = seq.timed && !seq.pts.empty() ? seq.pts.front() : 0.0;
    switch (op.kind) {
        case EditKind::kCut: {
            int64_t a = 0;
            int64_t b = 0;
            ResolveRange(seq, op.range, op, a, b);
            seq.refs = std::vector<EditRef>(seq.refs.begin() + a, seq.refs.begin() + b);
            break;
        }
        case EditKind::kDrop:
        case EditKind::kDuplicate:
            ApplyList(seq, op, op.kind == EditKind::kDrop);
            break;
        case EditKind::kInsert: {
            const int64_t k = Resolve(seq, op.at, true, op);
            // The new frames repeat the frame at K, or the last frame when K is the end. They are
            // empty if the operation asks for it or if the repeated frame already is.
            EditRef r = seq.refs[static_cast<size_t>(
                std::min<int64_t>(k, static_cast<int64_t>(seq.refs.size()) - 1))];
            r.empty = r.empty || op.empty;
            CheckSize(seq.refs.size() + static_cast<size_t>(op.count), op);
            seq.refs.insert(seq.refs.begin() + k, static_cast<size_t>(op.count), r);
            break;
        }
        case EditKind::kConcat:
            CheckSize(seq.refs.size() + concat->refs.size(), op);
            seq.refs.insert(seq.refs.end(), concat->refs.begin(), concat->refs.end());
            // Joining an untimed sequence makes the result untimed. Retime then leaves pts at its
            // old length, so pts may be read only while `timed` is set.
            seq.timed = seq.timed && concat->timed;
            // The first sequence's frame duration wins, and Retime applies it to the appended
            // frames too, whatever their own rate was.
            if (seq.duration <= 0) {
                seq.duration = concat->duration;
            }
            break;
        case EditKind::kShift:
            if (!seq.timed) {
                throw Error(op.where() + ": not every frame has a pts to move");
            }
            for (double& t : seq.pts) {
                t += op.seconds;
            }
            // Returns before Retime, which would replace uneven frame times with evenly spaced
            // ones and undo the shift.
            return;
        case EditKind::kFps: {
            const auto n = static_cast<int64_t>(seq.refs.size());
            // Output frame j shows at j / NEW and takes the frame nearest that time, which shows
            // at i / OLD: i = round(j * OLD / NEW); as many frames as start before the end.
            const __int128 num = static_cast<__int128>(op.from.num) * op.to.den;  // OLD/NEW
            const __int128 den = static_cast<__int128>(op.from.den) * op.to.num;
            // Division rounded up. Going from 24 to 25 fps, 24 frames give (24 * 25 + 23) / 24 =
            // 25 output frames, with source frame 12 shown twice, at j = 12 and j = 13.
            const __int128 count128 = (static_cast<__int128>(n) * den + num - 1) / num;
            // Tested while still in 128 bits, before the count is narrowed and memory is reserved.
            // The argument is just over the limit so that CheckSize throws its usual message.
            if (count128 > kMaxFrames) {
                CheckSize(static_cast<size_t>(kMaxFrames) + 1, op);
            }
            const auto count = static_cast<int64_t>(count128);
            std::vector<EditRef> out;
            out.reserve(static_cast<size_t>(count));
            for (int64_t j = 0; j < count; ++j) {
                const auto i = static_cast<int64_t>((j * num * 2 + den) / (den * 2));
                // Rounding can pass the last frame: doubling the rate of 2 frames, j = 3 gives
                // 1.5, rounded up to 2 and capped to 1.
                out.push_back(seq.refs[static_cast<size_t>(std::min(i, n - 1))]);
            }
            seq.refs = std::move(out);
            seq.duration = 1.0 / op.to.value();
            break;
        }
        case EditKind::kEdl:
            ApplyEdlEntries(seq, ParseEdl(*edl, op.file), op);
            break;
    }
    Retime(seq, start, op);
}

std::vector<EdlEntry> ParseEdl(const Json& doc, const std::string& name) {
    if (!doc.is_array()) {
        throw Error(name + ": an edit list is a JSON array of entries");
    }
    std::vector<EdlEntry> out;
    for (size_t e = 0; e < doc.size(); ++e) {
        const Json& j = doc[e];
        const std::string where = name + ": entry " + std::to_string(e);
        if (!j.is_object()) {
            throw Error(where + ": not an object");
        }
        for (auto it = j.begin(); it != j.end(); ++it) {
            // A misspelt member is an error, since ignoring it would silently change the edit. The
            // value of "comment" is accepted unread.
            static const char* known[] = {"source", "frames", "insert", "confidence", "comment"};
            if (std::none_of(std::begin(known), std::end(known),
                             [&](const char* k) { return it.key() == k; })) {
                throw Error(where + ": unknown member \"" + it.key() +
                            "\" (known: source, frames, insert, confidence, comment)");
            }
        }
        auto count = [&](const Json& v, const std::string& what, int64_t lo) {
            if (!v.is_number_integer() || v.get<int64_t>() < lo || v.get<int64_t>() > kMaxFrames) {
                throw Error(where + ": " + what + " must be an integer " + std::to_string(lo) +
                            ".." + std::to_string(kMaxFrames));
            }
            return v.get<int64_t>();
        };
        EdlEntry en;
        // The two tests are equal when both members are present and when neither is, so one
        // comparison refuses both cases.
        if (j.contains("source") == j.contains("insert")) {
            throw Error(where + ": needs exactly one of \"source\" and \"insert\"");
        }
        if (j.contains("insert")) {
            if (j.contains("frames")) {
                throw Error(where + ": \"frames\" belongs to a source range");
            }
            en.insert = true;
            en.frames = count(j["insert"], "insert", 1);
        } else {
            const Json& s = j["source"];
            if (!s.is_array() || s.size() != 2) {
                throw Error(where + ": source must be [first, end] (frames first to end-1)");
            }
            en.first = count(s[0], "source[0]", 0);
            en.last = count(s[1], "source[1]", 0);
            if (en.last <= en.first) {
                throw Error(where + ": source range " + std::to_string(en.first) + ":" +
                            std::to_string(en.last) + " holds no frame");
            }
            // Without "frames" the range is copied one to one.
            en.frames = j.contains("frames") ? count(j["frames"], "frames", 1) : en.last - en.first;
        }
        // An absent confidence stays at -1, which no valid entry can hold. The value does not
        // affect how the list is applied.
        if (j.contains("confidence")) {
            const Json& c = j["confidence"];
            if (!c.is_number() || !(c.get<double>() >= 0 && c.get<double>() <= 1)) {
                throw Error(where + ": confidence must be a number 0..1");
            }
            en.confidence = c.get<double>();
        }
        out.push_back(en);
    }
    return out;
}

std::string FormatTimestamp(double seconds) {
    if (!std::isfinite(seconds)) {
        return "?";
    }
    const bool neg = seconds < 0;
    // Rounding to whole milliseconds before splitting carries into the larger units: 59.9996 s
    // prints as 00:01:00.000 and not as 60 seconds.
    auto ms = static_cast<int64_t>(std::llround(std::fabs(seconds) * 1000));
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld.%03lld", neg ? "-" : "",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return buf;
}

}  // namespace tool
