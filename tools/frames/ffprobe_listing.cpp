// Reading ffprobe listings: the default text form, a small JSON reader that keeps repeated keys.
#include "frames/ffprobe_listing.h"

#include <cctype>
#include <limits>
#include <sstream>

#include "base/common.h"

namespace tool {
namespace {

// Both JSON syntax errors and ParseFraction's errors start with this prefix, so a bad value is
// located the same way whichever form the listing had.
std::string AtLine(size_t line) {
    return "ffprobe output line " + std::to_string(line) + ": ";
}

// Keeps the frame's presentation time: pts_time when printed, else best_effort_timestamp_time.
void NoteTime(ListingFrame& f, const ListingEntry& e) {
    // N/A is dropped before anything is stored, so a pts_time of N/A leaves the key empty and
    // best_effort_timestamp_time can still fill it.
    if (e.value == "N/A") {
        return;
    }
    // The order of the two lines does not matter: pts_time overwrites whatever is held, while the
    // best-effort time is taken only if nothing is held yet. With best effort 0.04 and pts_time
    // 0.08, 0.08 is kept either way.
    if (e.key == "pts_time" || (e.key == "best_effort_timestamp_time" && f.ptsTime.key.empty())) {
        f.ptsTime = e;
    }
}

// Both the text and the JSON reader pass a frame's own entries through here, so the two forms keep
// the same keys. Other keys are dropped.
void NoteFrameEntry(ListingFrame& f, const ListingEntry& e) {
    if (e.key == "media_type") {
        f.mediaType = e.value;
    } else if (e.key == "color_transfer") {
        f.colorTransfer = e.value;
    } else if (e.key == "pts_time" || e.key == "best_effort_timestamp_time") {
        NoteTime(f, e);
    }
}

// "[FRAME]", "[/SIDE_DATA]", ...: the lines that open and close ffprobe's sections.
bool SectionLine(const std::string& line) {
    size_t i = 1;
    if (line.size() < 3 || line.front() != '[' || line.back() != ']') {
        return false;
    }
    if (line[i] == '/') {
        ++i;
    }
    // Rejects "[/]", where the slash leaves no name before the closing bracket: i is 2 and the
    // size is 3.
    if (i + 1 >= line.size()) {
        return false;
    }
    for (; i + 1 < line.size(); ++i) {
        // The cast matters because the character tests are undefined for negative char values,
        // which bytes above 127 can be.
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isupper(c) == 0 && std::isdigit(c) == 0 && c != '_') {
            return false;
        }
    }
    return true;
}

// Walks the lines with two flags, inFrame and inSide. The frame and section being built are
// separate objects, added to their lists only at their closing lines, so one left open when the
// text ends is not returned.
std::vector<ListingFrame> ReadTextListing(const std::string& text) {
    std::vector<ListingFrame> frames;
    std::istringstream in(text);
    std::string line;
    size_t lineNo = 0;
    bool inFrame = false;
    bool inSide = false;
    bool sections = false;
    ListingFrame frame;
    ListingSection section;
    while (std::getline(in, line)) {
        ++lineNo;
        // getline strips only the newline. With CRLF text the remaining carriage return would keep
        // "[FRAME]" from matching and would end up in the values.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Once set, this stays set, and any section name counts. Output with sections but no
        // [FRAME] is therefore a valid listing of zero frames.
        sections = sections || SectionLine(line);
        if (line == "[FRAME]") {
            inFrame = true;
            frame = ListingFrame{};
            // Frames are added only on closing, so the count at this point is the position this
            // frame will get.
            frame.index = frames.size();
        } else if (line == "[/FRAME]") {
            if (inFrame) {
                frames.push_back(frame);
            }
            inFrame = false;
        } else if (line == "[SIDE_DATA]") {
            inSide = true;
            section = ListingSection{};
        } else if (line == "[/SIDE_DATA]") {
            // A section outside a frame is read but not kept. inSide is set for it all the same,
            // so its entries go to the discarded section.
            if (inSide && inFrame) {
                frame.sideData.push_back(section);
            }
            inSide = false;
        } else {
            // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c". A line
            // without '=' is skipped.
            const size_t eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            ListingEntry e{line.substr(0, eq), line.substr(eq + 1), lineNo};
            // Tested before inFrame because side data sits inside a frame and both flags are then
            // set; the other order would send its entries to NoteFrameEntry.
            if (inSide) {
                if (e.key == "side_data_type") {
                    section.type = e.value;
                }
                section.entries.push_back(e);
            } else if (inFrame) {
                NoteFrameEntry(frame, e);
            }
        }
    }
    if (!sections && text.find_first_not_of(" \t\r\n") != std::string::npos) {
        throw Error(kNotFfprobeOutput);
    }
    return frames;
}

// A JSON reader that reports each scalar with its key and line, in document order, so that keys
// ffprobe repeats inside one side-data object are all seen (a JSON library keeps only the last).
// Nesting is bounded by kMaxJsonDepth, so the recursion is too.
class JsonListingReader {
  public:
    // The text is held by reference, not copied, so it must outlive the reader.
    explicit JsonListingReader(const std::string& text) : s_(text) {}

    std::vector<ListingFrame> Read() {
        Skip();
        Value("", 0);
        Skip();
        if (i_ != s_.size()) {
            Fail("text after the JSON document");
        }
        if (!listing_) {
            throw Error(kNotFfprobeOutput);
        }
        return frames_;
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw Error(AtLine(line_) + "not JSON: " + what);
    }

    // The only place where line_ advances. That keeps it exact, because String refuses a raw
    // newline and Literal stops at one.
    void Skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])) != 0) {
            if (s_[i_] == '\n') {
                ++line_;
            }
            ++i_;
        }
    }

    // The caller must have checked that the current character is a quote, since it is stepped over
    // unseen. Returns the text with simple escapes resolved, leaving i_ just past the closing
    // quote.
    std::string String() {
        ++i_;  // opening quote
        std::string out;
        while (true) {
            if (i_ >= s_.size() || s_[i_] == '\n') {
                Fail("unterminated string");
            }
            const char c = s_[i_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) {
                Fail("unterminated string");
            }
            const char esc = s_[i_++];
            switch (esc) {
                case '"':
                case '\\':
                case '/':
                    out += esc;
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u':
                    // Kept as written: no key or value the import reads needs it decoded.
                    if (i_ + 4 > s_.size()) {
                        Fail("bad \\u escape");
                    }
                    out += "\\u" + s_.substr(i_, 4);
                    i_ += 4;
                    break;
                default:
                    Fail(std::string("bad escape \\") + esc);
            }
        }
    }

    // Takes the longest run of literal characters, then judges it by its first one. A number stays
    // as text and its form is not checked here; ParseFraction does that for the entries it is
    // given.
    std::string Literal() {
        const size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) != 0 ||
                                  s_[i_] == '-' || s_[i_] == '+' || s_[i_] == '.')) {
            ++i_;
        }
        if (i_ == start) {
            Fail(std::string("unexpected character '") + s_[i_] + "'");
        }
        const std::string lit = s_.substr(start, i_ - start);
        const bool number = std::isdigit(static_cast<unsigned char>(lit[0])) != 0 || lit[0] == '-';
        if (!number && lit != "true" && lit != "false" && lit != "null") {
            Fail("unexpected '" + lit + "'");
        }
        return lit;
    }

    // `path` says where the value sits: "frames", "frame", "side_data_list", "side_data".
    void Value(const std::string& path, int depth) {
        // The root has depth 0 and each container adds one, so exactly kMaxJsonDepth nested
        // containers are accepted. Testing on entry stops the recursion before it goes deeper.
        if (depth >= kMaxJsonDepth) {
            Fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
        if (i_ >= s_.size()) {
            Fail("unexpected end");
        }
        if (s_[i_] == '{') {
            Object(path, depth);
        } else if (s_[i_] == '[') {
            Array(path, depth);
        } else {
            Fail("expected an object or array");
        }
    }

    void Object(const std::string& path, int depth) {
        ++i_;
        // The frame or section is added before its members are read, because Scalar writes to the
        // last one. An empty object therefore still counts as a frame or a section.
        if (path == "frame") {
            frames_.emplace_back();
            frames_.back().index = frames_.size() - 1;
        } else if (path == "side_data" && !frames_.empty()) {
            frames_.back().sideData.emplace_back();
        }
        Skip();
        // The empty object is handled before the loop, which demands a name on each pass. A comma
        // followed by '}' is thus an error.
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return;
        }
        while (true) {
            Skip();
            if (i_ >= s_.size() || s_[i_] != '"') {
                Fail("expected a member name");
            }
            const std::string key = String();
            Skip();
            if (i_ >= s_.size() || s_[i_] != ':') {
                Fail("expected ':' after \"" + key + "\"");
            }
            ++i_;
            Skip();
            if (i_ < s_.size() && (s_[i_] == '{' || s_[i_] == '[')) {
                // For any other key inner stays empty, and Scalar ignores entries with an empty
                // path. Such containers are still parsed in full for syntax.
                std::string inner;
                if (path.empty() && key == "frames") {
                    inner = "frames";
                    listing_ = true;
                } else if (path == "frame" && key == "side_data_list") {
                    inner = "side_data_list";
                }
                Value(inner, depth + 1);
            } else {
                const size_t line = line_;
                // Quotes are not recorded: "1000" and 1000 give the same value, just as in the
                // text form.
                const std::string v = i_ < s_.size() && s_[i_] == '"' ? String() : Literal();
                Scalar(path, ListingEntry{key, v, line});
            }
            Skip();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return;
            }
            Fail("expected ',' or '}'");
        }
    }

    void Array(const std::string& path, int depth) {
        ++i_;
        // Turns the path of the list into the path of its elements; elements of any other array
        // get an empty one.
        const std::string item = path == "frames"           ? "frame"
                                 : path == "side_data_list" ? "side_data"
                                                            : "";
        Skip();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return;
        }
        while (true) {
            Skip();
            if (i_ < s_.size() && (s_[i_] == '{' || s_[i_] == '[')) {
                Value(item, depth + 1);
            } else if (i_ < s_.size() && s_[i_] == '"') {
                // A scalar element has no key to store it under, so it is read only to check it
                // and step past it.
                String();
            } else {
                Literal();
            }
            Skip();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return;
            }
            Fail("expected ',' or ']'");
        }
    }

    // The JSON counterpart of the text reader's key=value branch. It must agree with it, including
    // keeping side_data_type both as the section's type and among its entries.
    void Scalar(const std::string& path, const ListingEntry& e) {
        if (frames_.empty()) {
            return;
        }
        ListingFrame& f = frames_.back();
        if (path == "frame") {
            NoteFrameEntry(f, e);
        } else if (path == "side_data" && !f.sideData.empty()) {
            if (e.key == "side_data_type") {
                f.sideData.back().type = e.value;
            }
            f.sideData.back().entries.push_back(e);
        }
    }

    const std::string& s_;
    size_t i_ = 0;
    size_t line_ = 1;
    bool listing_ = false;  // the document has ffprobe's top-level "frames" member
    std::vector<ListingFrame> frames_;
};

// Digits of one part of a fraction, at most 2^31 - 1.
bool Digits(const std::string& s, size_t& i, int64_t& v) {
    const size_t start = i;
    v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) {
        v = v * 10 + (s[i] - '0');
        // Checked after every digit, so v never exceeds 2147483647 before the next multiplication
        // and int64_t cannot overflow. For 2147483648 the tenth digit fails, with i nine places
        // past the start.
        if (v > std::numeric_limits<int32_t>::max()) {
            return false;
        }
        ++i;
    }
    return i > start;
}

}  // namespace

// A namespace-scope constant is private to its source file by default; the extern declaration in
// the included header is what lets other files link to it.
const char* const kNotFfprobeOutput =
    "not ffprobe output (expected what ffprobe -show_frames prints, -of default or -of json)";

std::vector<ListingFrame> ReadFfprobeListing(const std::string& text) {
    // A video file or other binary data; no listing holds a NUL byte.
    if (text.find('\0') != std::string::npos) {
        throw Error(kNotFfprobeOutput);
    }
    // Leading blanks are skipped only to choose the form. The reader gets the whole text, so line
    // numbers still count from its beginning. A leading '[' means the text form, as in "[FRAME]".
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') {
        return JsonListingReader(text).Read();
    }
    return ReadTextListing(text);
}

Fraction ParseFraction(const ListingEntry& e, bool unsetAllowed) {
    const std::string& s = e.value;
    const std::string where = AtLine(e.line) + e.key + "=" + s;
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) {
        ++i;
    }
    // The denominator starts at 1, so a plain "1000" becomes 1000/1. Fractions are not reduced.
    Fraction f;
    const size_t start = i;
    if (!Digits(s, i, f.num)) {
        throw Error(where + (i > start ? " is out of range" : " is not a number"));
    }
    if (i < s.size() && s[i] == '/') {
        ++i;
        const size_t denStart = i;
        // No sign is accepted here, so "1/-2" is not a number; only the numerator can be negative.
        if (!Digits(s, i, f.den)) {
            throw Error(where + (i > denStart ? " is out of range" : " is not a number"));
        }
        // Lets through 0/0 alone, and only on request: "5/0" and "-0/0" throw even with
        // unsetAllowed.
        if (f.den == 0 && !(unsetAllowed && f.num == 0 && !negative)) {
            throw Error(where + " has a zero denominator");
        }
    }
    // Catches whatever follows the digits. In "1.5" reading stops at the dot, with i at 1 and the
    // size 3, so it throws.
    if (i != s.size()) {
        throw Error(where + " is not a number");
    }
    // The sign is applied after the range check on the digits, which makes the range symmetric:
    // -2147483647 is accepted and -2147483648 is not.
    f.num = negative ? -f.num : f.num;
    return f;
}

}  // namespace tool
