// A capture of the library's log lines, for tests that check what was logged.
#ifndef TAVREL_TESTING_LOG_CAPTURE_H
#define TAVREL_TESTING_LOG_CAPTURE_H

#include <string>
#include <vector>

#include "tavrel/log.h"

namespace tavrel_test {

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

}  // namespace tavrel_test

#endif  // TAVREL_TESTING_LOG_CAPTURE_H
