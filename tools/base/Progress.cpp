/*
 * Draws one status line on standard error and rewrites it in place. Update builds the text from
 * the name, stage, count and rate, and dirty_ records that a line stands on the screen, so that
 * Clear erases only what was drawn. Stage resets the clock behind the rate, but not the one behind
 * the opening silence.
 */
#include "base/Progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <utility>

namespace tool {

// created_ and last_ copy start_, which has to stay declared before them.
Progress::Progress(std::string what, std::string unit)
    : what_(std::move(what)),
      unit_(std::move(unit)),
      on_(isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      created_(start_),
      last_(start_) {}

Progress::~Progress() {
    Clear();
}

void Progress::Stage(std::string name) {
    stage_ = std::move(name);
    start_ = Clock::now();
}

void Progress::Update(uint64_t done, int64_t total, bool approximate) {
    if (!on_) {
        return;
    }
    // After Clear dirty_ is false, so the line returns at the next call without waiting out the
    // 250 ms.
    const Clock::time_point now = Clock::now();
    // A short run shows nothing; a long one a new line four times a second.
    if (now - created_ < std::chrono::milliseconds(500) ||
        (dirty_ && now - last_ < std::chrono::milliseconds(250))) {
        return;
    }
    last_ = now;
    std::string line = "\r" + what_ + ": ";
    if (!stage_.empty()) {
        line += stage_ + ": ";
    }
    line += std::to_string(done);
    if (total > 0) {
        line += std::string(" of ") + (approximate ? "about " : "") + std::to_string(total);
    }
    line += " " + unit_;
    if (total > 0) {
        const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        char pct[16];
        std::snprintf(pct, sizeof pct, " (%d%%)", static_cast<int>(100 * share));
        line += pct;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        if (elapsed >= 1 && done > 0) {
            // 120 of 2400 done in 4 s leaves 2280 * 4 / 120 = 76 s, shown as 1:16.
            const double left = static_cast<double>(total) - static_cast<double>(done);
            line += ", " +
                    FormatDuration(std::max(0.0, left) * elapsed / static_cast<double>(done)) +
                    " left";
        }
    }
    std::cerr << line << "\033[K" << std::flush;
    dirty_ = true;
}

void Progress::Clear() {
    if (dirty_) {
        std::cerr << "\r\033[K" << std::flush;
        dirty_ = false;
    }
}

std::string FormatDuration(double seconds) {
    // Infinite, NaN and negative values become 0:00; 3725 gives 1:02:05.
    const long s = std::isfinite(seconds) && seconds > 0 ? std::lround(seconds) : 0;
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

}  // namespace tool
