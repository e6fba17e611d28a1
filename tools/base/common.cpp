// File and standard-stream input and output, hex strings, JSON and number output, log capture.
#include "base/common.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "base/output.h"
#include "tavrel/log.h"

namespace tool {

namespace {

// Larger inputs are refused instead of read until memory runs out (a FIFO or standard input
// without end); the largest honest input, an ffprobe listing of a long clip, stays well below.
constexpr size_t kMaxInputBytes = size_t{1} << 30;

std::string SystemError(int err) {
    return std::strerror(err);
}

// Reads to the end in 64 KiB pieces. The last read falls short and sets the fail bit, yet gcount
// still tells how many bytes came, so they are appended before the loop ends. The limit is tested
// before each append, so the result never holds more than 1 GiB, even from an input without end.
std::vector<uint8_t> ReadStream(std::istream& in, const std::string& name) {
    std::vector<uint8_t> bytes;
    char buf[1 << 16];
    while (in) {
        in.read(buf, sizeof(buf));
        const auto n = static_cast<size_t>(in.gcount());
        if (bytes.size() + n > kMaxInputBytes) {
            throw Error(name + ": larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB");
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    if (in.bad()) {
        throw Error("cannot read " + name + ": " + SystemError(errno));
    }
    return bytes;
}

}  // namespace

// stat follows symbolic links, so a link is judged by what it leads to. The size is filled in only
// for a regular file, as st_size says nothing useful of a pipe.
InputFileStatus StatInputFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw Error("cannot read " + path + ": " + SystemError(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        throw Error("cannot read " + path + ": is a directory");
    }
    InputFileStatus s;
    s.regular = S_ISREG(st.st_mode);
    s.fifo = S_ISFIFO(st.st_mode);
    s.size = s.regular ? static_cast<uint64_t>(st.st_size) : 0;
    return s;
}

uint64_t CheckInputFile(const std::string& path) {
    const InputFileStatus s = StatInputFile(path);
    if (!s.regular && !s.fifo) {
        throw Error("cannot read " + path + ": not a file (a device or socket)");
    }
    return s.regular ? s.size : UINT64_MAX;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    if (path == "-") {
        return ReadStream(std::cin, "standard input");
    }
    // Checked before opening, so that a directory or device gets its own message and a device
    // without end is not read.
    CheckInputFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Error("cannot read " + path + ": " + SystemError(errno));
    }
    return ReadStream(in, path);
}

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

void WriteOutput(const std::string& path, const std::string& data) {
    OutputStream out(path);
    out.out().write(data.data(), static_cast<std::streamsize>(data.size()));
    // For a regular file only Finish moves the complete data into place and reports a failed
    // write; without it the temporary is removed and nothing new appears at path.
    out.Finish();
}

// Scans the text without parsing it, counting open brackets outside strings. A stray closing
// bracket can take the count below zero, which needs no check here because the parser in ParseJson
// rejects such text.
void CheckJsonDepth(const std::string& text, const std::string& name) {
    // The parser itself keeps its nesting on the heap, but the code that walks and writes a
    // document recurses; a fixed limit keeps both bounded.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                throw Error(name + ": JSON nested deeper than " + std::to_string(kMaxJsonDepth) +
                            " levels");
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    // The search goes on from the inserted text, which holds no line end, so each replacement
    // makes progress: "a\nb\n" becomes "a; b", and a CR LF inside the text becomes two separators.
    for (size_t at = text.find_first_of("\r\n"); at != std::string::npos;
         at = text.find_first_of("\r\n", at)) {
        text.replace(at, 1, "; ");
    }
    return text;
}

std::string JsonErrorText(const std::string& what) {
    if (what.rfind("[json.exception.", 0) == 0) {
        const size_t end = what.find("] ");
        if (end != std::string::npos) {
            return what.substr(end + 2);
        }
    }
    return what;
}

Json ParseJson(const std::string& text, const std::string& name) {
    CheckJsonDepth(text, name);
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        throw Error(name + ": not JSON: " + JsonErrorText(e.what()));
    }
}

namespace {

bool IsSeparator(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == ',' || c == ':';
}

}  // namespace

// An 'x' counts only right after a '0'. Text that is empty or holds separators alone is not hex,
// so file content of that kind stays as raw bytes in ReadPayload.
bool LooksLikeHex(const std::string& text) {
    bool digit = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (!IsSeparator(c) && !(c == 'x' && i > 0 && text[i - 1] == '0')) {
            return false;
        }
    }
    return digit;
}

// Each pass takes one byte: an optional 0x, then exactly two digits. Separators may stand between
// bytes but not inside one, so "0x1A2B" gives 1A 2B while "1 A" fails at character 2. Text with
// only separators gives no bytes.
std::vector<uint8_t> ParseHex(const std::string& text) {
    std::vector<uint8_t> out;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (IsSeparator(text[i])) {
            ++i;
            continue;
        }
        bool prefixed = false;
        if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i += 2;
            prefixed = true;
        }
        for (size_t d = 0; d < 2; ++d) {
            size_t at = i + d;
            std::string where = "bad hex string at character " + std::to_string(at + 1) + ": ";
            if (at >= n || IsSeparator(text[at])) {
                throw Error(where + (d == 0 && prefixed ? "no digits after 0x"
                                                        : "odd number of hex digits (a byte "
                                                          "takes two)"));
            }
            if (!std::isxdigit(static_cast<unsigned char>(text[at]))) {
                throw Error(where + "'" + text[at] + "' is not a hex digit");
            }
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string FormatHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    // Three characters a byte less the last space: 2 bytes take 5. The empty case is kept apart
    // because 0 * 3 - 1 would wrap to a huge size.
    s.reserve(bytes.empty() ? 0 : bytes.size() * 3 - 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            s += ' ';
        }
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string DescribeFileHead(const uint8_t* d, size_t n) {
    // Past the end this gives -1, which matches no byte and fails the masks below, so short input
    // needs no further length tests there.
    auto at = [&](size_t i) { return i < n ? d[i] : -1; };
    if (n >= 8 && (std::memcmp(d + 4, "ftyp", 4) == 0 || std::memcmp(d + 4, "moov", 4) == 0 ||
                   std::memcmp(d + 4, "mdat", 4) == 0 || std::memcmp(d + 4, "styp", 4) == 0)) {
        return "an MP4/MOV file";
    }
    if (n >= 4 && d[0] == 0x1A && d[1] == 0x45 && d[2] == 0xDF && d[3] == 0xA3) {
        return "a Matroska/WebM file";
    }
    if (at(0) == 0x47 && at(188) == 0x47 && (n < 376 || at(376) == 0x47)) {
        return "an MPEG-TS file";
    }
    // 00 00 00 01 40 01 passes: i stops at 3, 0x40 & 0x81 is 0, and 0x01 has a temporal id field
    // above 0 and no layer bits. The limit of 4096 bounds the scan of leading zeros.
    size_t i = 0;
    while (i < n && d[i] == 0 && i < 4096) {
        ++i;
    }
    // A start code, then a NAL unit header: forbidden bit 0, layer 0, temporal id above 0.
    if (i >= 2 && at(i) == 1 && (at(i + 1) & 0x81) == 0 && at(i + 2) >= 1 &&
        (at(i + 2) & 0xF8) == 0) {
        return "an HEVC stream";
    }
    i = 0;
    while (i < n && std::isspace(d[i]) != 0) {
        ++i;
    }
    if (i < n && (d[i] == '{' || d[i] == '[')) {
        return "a JSON file";
    }
    return "";
}

// An existing file wins over a hex reading of the same text, so a file named "0102" is read, not
// parsed. File content that looks like hex is parsed; the rest is returned as it stands unless its
// first bytes show a video or JSON file.
std::vector<uint8_t> ReadPayload(const std::string& arg) {
    struct stat st {};
    if (arg != "-" && ::stat(arg.c_str(), &st) != 0) {
        // Not a file: the argument itself is the hex string, unless it reads like a path.
        if (!LooksLikeHex(arg) &&
            (arg.find('/') != std::string::npos || arg.find('.') != std::string::npos)) {
            throw Error("cannot read " + arg + ": no such file (and not a hex string)");
        }
        return ParseHex(arg);
    }
    std::vector<uint8_t> bytes = ReadBytes(arg);
    std::string text(bytes.begin(), bytes.end());
    if (LooksLikeHex(text)) {
        return ParseHex(text);
    }
    const std::string kind = DescribeFileHead(bytes.data(), bytes.size());
    if (kind == "a JSON file") {
        throw Error(arg +
                    ": a JSON file (frames or syntax elements), not a payload; tavrel encode "
                    "writes the payload of such a file");
    }
    if (!kind.empty()) {
        throw Error(arg + ": " + kind +
                    ", not a payload; tavrel extract reads the payloads of a clip");
    }
    return bytes;
}

std::string Dump(const Json& j) {
    return j.dump(2) + "\n";
}

// The shortest text of the float is read back as a double, so 0.1f gives 0.1 and not
// 0.10000000149011612 as a plain cast would.
double FloatValue(float f) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), f);
    *res.ptr = '\0';
    return std::strtod(buf, nullptr);
}

// fmt must take exactly one double; text beyond 63 characters is cut.
std::string FormatNumber(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

Json TableToJson(const uint16_t* table, int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) {
        a.push_back(table[i]);
    }
    return a;
}

// A negative value is refused before get<uint64_t>, which would turn -1 into 18446744073709551615.
// A float such as 3.0 is refused too, as the JSON library does not hold it as an integer. The
// result is cut to 32 bits, so max must not exceed 0xffffffff.
uint32_t GetUnsigned(const Json& j, const std::string& what, uint64_t max) {
    if (!j.is_number_integer() ||
        (j.is_number_integer() && !j.is_number_unsigned() && j.get<int64_t>() < 0)) {
        throw Error(what + " must be an unsigned integer, not " + j.dump());
    }
    uint64_t v = j.get<uint64_t>();
    if (v > max) {
        throw Error(what + " is " + std::to_string(v) + ", above its maximum " +
                    std::to_string(max));
    }
    return static_cast<uint32_t>(v);
}

// Captures nest (extraction decodes payloads while a command's capture is running): the one
// made last receives the lines, and the one before gets them back when it ends.
thread_local LogCapture* LogCapture::active_ = nullptr;

LogCapture::LogCapture(bool echo) : echo_(echo), previous_(active_) {
    active_ = this;
    // One sink for the process, installed once: it hands each line to the calling thread's
    // capture, so that captures of several threads never see each other.
    static std::once_flag installed;
    std::call_once(installed, [] { tavrel::SetLogSink(&LogCapture::Sink, nullptr); });
}

LogCapture::~LogCapture() {
    // Handing the lines back to previous_ is right only when captures end in the reverse order of
    // their making, on the thread that made them.
    active_ = previous_;
}

void LogCapture::Sink(void* /*user*/, int /*type*/, int level, unsigned /*domain*/, const char* tag,
                      const char* message) {
    LogCapture* self = active_;
    if (self == nullptr) {
        if (level >= tavrel::kLogError) {
            std::fprintf(stderr, "%s: %s\n", tag, message);
        }
        return;
    }
    // A paused capture swallows the line: it is neither echoed nor passed to previous_.
    if (self->paused_) {
        return;
    }
    std::string text(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    std::string line = std::string(tag) + (level >= tavrel::kLogError ? " E: " : " I: ") + text;
    if (self->echo_) {
        std::cerr << line << "\n";
    }
    self->lines_.push_back(line);
}

}  // namespace tool
