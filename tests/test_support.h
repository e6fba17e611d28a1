// Helpers shared by the test files: a log capture and frame record builders.
#ifndef TAVREL_TESTS_TEST_SUPPORT_H
#define TAVREL_TESTS_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "tavrel/hdmd.h"
#include "tavrel/log.h"

namespace tavrel_test {

// Turns the library's log output and its frame inputs into plain values a test can inspect or
// change. While a LogCapture lives, the registered sink appends each reported line to its vector,
// which tests read back whole or by exact text. Frame is independent of it: its constructor fills
// a consistent set of records, and SetPayload then supplies the metadata bytes.
struct LogLine {
    int type;
    int level;
    unsigned domain;
    std::string tag;
    std::string text;
};

// Captures every log line while it lives.
class LogCapture {
  public:
    LogCapture() { tavrel::SetLogSink(&LogCapture::Sink, this); }
    // Clears the sink instead of restoring an earlier one, so captures must not overlap: the end
    // of an inner one would also silence the outer. Copying is disabled because the registered
    // pointer names this one object.
    ~LogCapture() { tavrel::SetLogSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogLine>& lines() const { return lines_; }
    void clear() { lines_.clear(); }
    // Number of lines whose text equals `text` exactly.
    int count(const std::string& text) const {
        int n = 0;
        for (const LogLine& l : lines_) {
            n += l.text == text ? 1 : 0;
        }
        return n;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const LogLine& l : lines_) {
            out.push_back(l.text);
        }
        return out;
    }

  private:
    static void Sink(void* user, int type, int level, unsigned domain, const char* tag,
                     const char* message) {
        static_cast<LogCapture*>(user)->lines_.push_back({type, level, domain, tag, message});
    }
    std::vector<LogLine> lines_;
};

// A frame's records, zeroed, with the HDR flag set.
struct Frame {
    hdmd::HdrConfigInfo cfg{};
    hdmd::TavrelAlgoInfo info{};
    hdmd::HdrCalibParam calib{};
    Frame(uint32_t contentType, double peak, uint32_t lutMode) {
        cfg.contentType = contentType;
        cfg.cuvaMaxDisplayLum = peak;
        cfg.staticMaxDisplayLum = peak;
        calib.hdrFlag = 1;
        calib.lutMode = lutMode;
        info.dynMetadata.dynValid = 1;
        info.staticMetadata.metadataFlag = 1;
        info.staticMetadata.masteringFlag = 1;
        info.staticMetadata.contentLightFlag = 1;
        info.staticMetadata.maxMasteringLum = 1000;
    }
    // Overwrites from the front without clearing, so a shorter payload leaves older bytes behind
    // it. The copy stops at the end of the array, but payloadLength takes the full size.
    void SetPayload(const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size() && i < sizeof(info.dynMetadata.payload); ++i) {
            info.dynMetadata.payload[i] = bytes[i];
        }
        info.dynMetadata.payloadLength = static_cast<int32_t>(bytes.size());
    }
};

}  // namespace tavrel_test

#endif  // TAVREL_TESTS_TEST_SUPPORT_H
