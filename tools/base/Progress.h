// Progress of a long run on standard error, rewritten in place a few times a second from half a
// second on, only when standard error is a terminal:
// "analyze: pass 1: 120 of 2400 pictures (5%), 1:02 left".
#ifndef TAVREL_TOOLS_BASE_PROGRESS_H
#define TAVREL_TOOLS_BASE_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace tool {

class Progress {
  public:
    // `what` starts the line (the command's name); `unit` names what is counted, in the plural.
    explicit Progress(std::string what, std::string unit = "frames");
    // Clears the line.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Whether anything is shown (standard error is a terminal).
    bool shown() const { return on_; }

    // A new stage of the run, named on the line ("pass 1"; empty: none); the count and the time
    // left start again from here.
    void Stage(std::string name);

    // `done` of `total` in the current stage. With a total above 0 the line shows the share and,
    // once the stage has run a second, the time left at the rate so far; `approximate` says that
    // the total is an estimate ("of about 2400"). A total of 0 or less: unknown.
    void Update(uint64_t done, int64_t total, bool approximate = false);

    // Removes the line, before other output on standard error; the next Update shows it again.
    void Clear();

  private:
    using Clock = std::chrono::steady_clock;
    std::string what_;
    std::string unit_;
    std::string stage_;
    bool on_;
    bool dirty_ = false;
    Clock::time_point start_;
    Clock::time_point created_;
    Clock::time_point last_;
};

// "0:42", "12:05", "1:02:33".
std::string FormatDuration(double seconds);

}  // namespace tool

#endif  // TAVREL_TOOLS_BASE_PROGRESS_H
