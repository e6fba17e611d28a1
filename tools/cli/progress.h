// Progress of a long run on standard error, only when it is a terminal.
#ifndef TAVREL_TOOLS_CLI_PROGRESS_H
#define TAVREL_TOOLS_CLI_PROGRESS_H

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>

namespace tool {

// "frames done (of how many)" on standard error, a few times a second, when it is a terminal.
class Progress {
  public:
    explicit Progress(const char* what) : what_(what), on_(isatty(STDERR_FILENO) == 1) {}
    ~Progress() {
        if (on_ && shown_) {
            std::cerr << "\r\033[K" << std::flush;
        }
    }
    void Update(uint64_t done, int64_t total) {
        if (!on_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(250)) {
            return;
        }
        last_ = now;
        shown_ = true;
        std::cerr << "\r" << what_ << ": " << done << " frames";
        if (total > 0) {
            std::cerr << " of " << total;
        }
        std::cerr << std::flush;
    }

  private:
    const char* what_;
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace tool

#endif  // TAVREL_TOOLS_CLI_PROGRESS_H
