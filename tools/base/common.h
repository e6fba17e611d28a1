// Ground of the tool: errors, file input and output, hex, JSON and number output, log capture.
#ifndef TAVREL_TOOLS_BASE_COMMON_H
#define TAVREL_TOOLS_BASE_COMMON_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

// Key order follows insertion, so element and table dumps keep the order of the bitstream and of
// the register block.
using Json = nlohmann::ordered_json;

// A user-facing failure: main prints "tavrel: error: <what>" on one line and exits with status 1.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& what) : std::runtime_error(what) {}
};

// An input file that is damaged or cut short (a container whose declared sizes, counts or
// durations the file does not hold, a decoder error): the run fails with this one line rather
// than go on with part of the file.
class InputDamaged : public Error {
  public:
    explicit InputDamaged(const std::string& what) : Error(what) {}
};

// A usage error found while running (an output that is one of the inputs, an option value that
// only the input shows to be wrong): main prints it as an Error and exits with status 2.
class UsageError : public Error {
  public:
    explicit UsageError(const std::string& what) : Error(what) {}
};

// Standard output was closed by its reader: main ends the run with status 1 and no message.
class BrokenPipe : public std::exception {
  public:
    const char* what() const noexcept override { return "broken pipe"; }
};

// Whole file ("-" is standard input) as bytes. A directory, a device, a file that cannot be read
// or one larger than 1 GiB throws Error naming it.
std::vector<uint8_t> ReadBytes(const std::string& path);
// What stat(2) says of an input file. Throws Error naming the file when it cannot be looked at or
// is a directory.
struct InputFileStatus {
    bool regular = false;
    bool fifo = false;
    uint64_t size = 0;  // of a regular file
};
InputFileStatus StatInputFile(const std::string& path);
// Throws Error unless `path` names a file or a pipe that exists; returns the file's size
// (UINT64_MAX for a pipe).
uint64_t CheckInputFile(const std::string& path);
std::string ReadText(const std::string& path);
// Writes to `path`, or to standard output when it is empty or "-". A regular file appears only
// once it is complete. Throws Error naming the file on failure, BrokenPipe on a closed pipe.
void WriteOutput(const std::string& path, const std::string& data);

// Deepest nesting of arrays and objects a JSON input may have.
constexpr int kMaxJsonDepth = 256;
// Throws Error naming `name` when arrays and objects in `text` nest deeper than kMaxJsonDepth.
void CheckJsonDepth(const std::string& text, const std::string& name);
// `text` on one line: line ends inside it become "; ", trailing ones and spaces go. Every error
// and warning the tool prints goes through it.
std::string OneLine(std::string text);
// The message of a JSON library exception without its "[json.exception.NAME.ID] " prefix.
std::string JsonErrorText(const std::string& what);
// One JSON document; `name` (the file) starts the message of the Error for malformed or too
// deeply nested text.
Json ParseJson(const std::string& text, const std::string& name);

// True when `text` holds only hex digits, white space, commas, colons and "0x" prefixes.
bool LooksLikeHex(const std::string& text);
// Parses hex bytes: pairs of digits, optionally separated by white space, ',' or ':', each pair
// optionally prefixed by 0x. Throws Error naming the offending position.
std::vector<uint8_t> ParseHex(const std::string& text);
// "01 12 34 ..." in upper case, one space between bytes.
std::string FormatHex(const std::vector<uint8_t>& bytes);
// What a file is, by its first bytes, for messages about a file of the wrong kind: "an HEVC
// stream", "an MP4/MOV file", "a Matroska/WebM file", "an MPEG-TS file", "a JSON file", or "" when
// it is none of these.
std::string DescribeFileHead(const uint8_t* data, size_t size);
// Bytes given as a hex string, a file of hex text, a binary file, or standard input ("-"). A
// video or JSON file is refused, naming what it is.
std::vector<uint8_t> ReadPayload(const std::string& arg);

// Serialises with two-space indentation and a final line end.
std::string Dump(const Json& j);
// A float as the shortest decimal that reads back to the same float.
double FloatValue(float f);
// One number formatted with a printf conversion such as "%.4g".
std::string FormatNumber(const char* fmt, double v);
// The entries of a table of 16-bit words as a JSON array.
Json TableToJson(const uint16_t* table, int n);
// Reads an unsigned integer member; `what` names it in the error.
uint32_t GetUnsigned(const Json& j, const std::string& what, uint64_t max = 0xffffffffu);

// Captures the library's log lines while it lives; with `echo` it also writes each line to
// standard error as "<tag> <I|E>: <text>". Captures nest per thread: a line goes to the newest
// capture of the thread that called the library, and on a thread without one an error line goes
// to standard error as the library's own stand-in writes it.
class LogCapture {
  public:
    explicit LogCapture(bool echo);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }
    // While paused, lines are dropped (used when the same frame is replayed on a second engine).
    void pause(bool p) { paused_ = p; }

  private:
    static void Sink(void* user, int type, int level, unsigned domain, const char* tag,
                     const char* message);
    static thread_local LogCapture* active_;  // the capture receiving this thread's lines
    bool echo_;
    LogCapture* previous_;  // the capture active before this one, given the lines back at the end
    bool paused_ = false;
    std::vector<std::string> lines_;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_BASE_COMMON_H
