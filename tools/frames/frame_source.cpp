#include "frames/frame_source.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

namespace tool {
namespace {

// One frame document is a few kilobytes; a larger one is refused instead of read until memory
// runs out (a device or a stream without end).
constexpr size_t kMaxDocumentBytes = size_t{16} << 20;

// Reads characters and counts lines; one character of look-ahead.
class CharStream {
  public:
    explicit CharStream(std::istream& in) : in_(in) {}
    int Peek() { return in_.peek(); }
    int Get() {
        const int c = in_.get();
        if (c == '\n') {
            ++line_;
        }
        return c;
    }
    void SkipSpace() {
        while (Peek() != EOF && std::isspace(Peek())) {
            Get();
        }
    }
    size_t line() const { return line_; }

  private:
    std::istream& in_;
    size_t line_ = 1;
};

// The text of one JSON value starting at the next character: an object or array up to its
// matching bracket (strings and escapes respected), or a scalar up to a separator. Returns false
// at the end of the input.
bool ReadValueText(CharStream& s, std::string& text, const char* stops, const std::string& path) {
    text.clear();
    s.SkipSpace();
    const size_t line = s.line();
    if (s.Peek() == EOF) {
        return false;
    }
    int depth = 0;
    bool inString = false;
    bool escape = false;
    while (s.Peek() != EOF) {
        const char c = static_cast<char>(s.Peek());
        if (!inString && depth == 0 && !text.empty() &&
            (std::string(stops).find(c) != std::string::npos || std::isspace(c) != 0)) {
            break;
        }
        text += static_cast<char>(s.Get());
        if (text.size() > kMaxDocumentBytes) {
            throw Error(path + " line " + std::to_string(line) + ": a frame document larger than " +
                        std::to_string(kMaxDocumentBytes >> 20) + " MiB");
        }
        if (inString) {
            if (escape) {
                escape = false;
            } else if (c == '\\') {
                escape = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth <= 0) {
                break;
            }
        }
    }
    return true;
}

Json ParseAt(const std::string& text, const std::string& path, size_t line) {
    return ParseJson(text, path + " line " + std::to_string(line));
}

void ApplyOptions(Json& frame, const SourceOptions& o) {
    if (!(o.peak > 0) || !frame.is_object()) {
        return;
    }
    frame["screen"]["peak"] = o.peak;
    if (frame.contains("config") && frame["config"].is_object()) {
        Json& c = frame["config"];
        for (const char* k : {"cuvaMaxDisplayLum", "staticMaxDisplayLum"}) {
            if (c.contains(k)) {
                c[k] = o.peak;
            }
        }
    }
}

}  // namespace

FrameRange ParseFrameRange(const std::string& text) {
    auto fail = [&](const std::string& why) { throw UsageError("--frames " + text + ": " + why); };
    // At most 18 digits: every such index fits in a long.
    auto number = [&](const std::string& s, long& out) {
        if (s.empty()) {
            return;
        }
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                fail("expected A:B with frame indices A < B (either may be left out)");
            }
        }
        if (s.size() > 18) {
            fail("frame index " + s + " is too large (at most 18 digits)");
        }
        out = 0;
        for (char c : s) {
            out = out * 10 + (c - '0');
        }
    };
    FrameRange r;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        if (text.empty()) {
            fail("expected A:B with frame indices A < B (either may be left out)");
        }
        number(text, r.first);
        r.last = r.first + 1;
    } else {
        number(text.substr(0, colon), r.first);
        number(text.substr(colon + 1), r.last);
    }
    if (r.last >= 0 && r.last <= r.first) {
        fail("expected A:B with frame indices A < B (either may be left out)");
    }
    return r;
}

size_t ReadFrames(const std::string& path, const SourceOptions& options,
                  const std::function<bool(Json&& frame, size_t index, InputShape shape)>& sink) {
    // Messages name the input as the caller gave it (a copy of standard input is still "-").
    const std::string& name = options.name.empty() ? path : options.name;
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
        CheckInputFile(path);
        file.open(path, std::ios::binary);
        if (!file) {
            throw Error("cannot read " + path + ": " + std::strerror(errno));
        }
        in = &file;
    }
    CharStream s(*in);
    s.SkipSpace();
    if (s.Peek() != '{' && s.Peek() != '[' && path != "-") {
        // Not JSON: say what it is when it is a video.
        std::ifstream head(path, std::ios::binary);
        std::vector<uint8_t> bytes(512);
        head.read(reinterpret_cast<char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        const std::string kind = DescribeFileHead(
            bytes.data(), static_cast<size_t>(std::max<std::streamsize>(0, head.gcount())));
        if (!kind.empty() && kind != "a JSON file") {
            throw Error(name + ": " + kind +
                        ", not a frame file (JSON); tavrel extract writes the frames of a clip");
        }
    }
    size_t count = 0;
    std::string text;
    if (s.Peek() == '[') {
        s.Get();
        for (;;) {
            s.SkipSpace();
            if (s.Peek() == ']') {
                break;
            }
            const size_t line = s.line();
            if (!ReadValueText(s, text, ",]", name)) {
                throw Error(name + ": not JSON: the array is not closed");
            }
            Json frame = ParseAt(text, name, line);
            ApplyOptions(frame, options);
            if (!sink(std::move(frame), count++, InputShape::kArray)) {
                return count;
            }
            s.SkipSpace();
            if (s.Peek() == ',') {
                s.Get();
            } else if (s.Peek() != ']') {
                throw Error(name + " line " + std::to_string(s.line()) +
                            ": not JSON: expected ',' or ']' between frames");
            }
        }
        s.Get();
        s.SkipSpace();
        if (s.Peek() != EOF) {
            throw Error(name + " line " + std::to_string(s.line()) +
                        ": not JSON: text after the closing ']'");
        }
        return count;
    }
    // One object, or objects one after the other (JSON Lines): the shape is known once the
    // input after the first object has been seen.
    size_t line = s.line();
    if (!ReadValueText(s, text, "", name)) {
        throw Error(name + ": empty, no frames");
    }
    Json pending = ParseAt(text, name, line);
    s.SkipSpace();
    const InputShape shape = s.Peek() == EOF ? InputShape::kObject : InputShape::kLines;
    for (;;) {
        ApplyOptions(pending, options);
        if (!sink(std::move(pending), count++, shape)) {
            return count;
        }
        s.SkipSpace();
        line = s.line();
        if (!ReadValueText(s, text, "", name)) {
            return count;
        }
        pending = ParseAt(text, name, line);
    }
}

}  // namespace tool
