// tavrel analyze: measures the decoded pictures of a clip and writes, per picture, a frame whose
// CUVA metadata carries only the four statistics (tone_mapping_mode 0), ready for frame, encode
// and inject.
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/common.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "frames/syntax.h"
#include "stream/OutputFile.h"
#include "stream/PictureDecoder.h"
#include "stream/PictureStats.h"
#include "stream/SceneCuts.h"

namespace tool {
namespace {

struct AnalyzeOptions {
    std::string input;
    std::string output;
    double peak = 0;  // 0: the frame format's default
    std::string crop = "none";
    int smooth = 8;
    int sampleStep = 1;
    std::string scenes;
    bool summary = false;
    std::string transfer;
    double cutThreshold = kDefaultCutThreshold;
    int threads = 0;
    int measureThreads = 0;            // 0: one per processor, at most kMaxMeasureThreads
    std::vector<int> saturationGains;  // empty: no saturation mapping
};

// What is kept of a picture until its smoothed values are final.
struct PictureRecord {
    int64_t index = 0;
    double pts = 0;
    int width = 0;
    int height = 0;
    Signal signal = Signal::kPq;
    std::string conversion;
    StaticDescription staticInfo;
    PictureMeasure measure;
    Rect area;  // what was measured
    bool sceneStart = false;
    double change = 0;  // histogram change from the previous picture, when detected
    int64_t scene = 0;  // counted from 0
    int64_t sceneFirst = 0;
};

// What the letterbox pass keeps of a scene.
struct SceneInfo {
    int64_t first = 0;
    double change = 0;
    Rect crop;  // the union of the pictures' content; empty while none was seen
    bool seen = false;
    std::vector<std::pair<int, int>> sizes;  // the pictures' distinct sizes
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// User plus system time of the whole process, all threads included. The decoder's threads cannot
// be told apart here, which is why the summary gets the decoding time by subtraction.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// "pass 1: picture 120 of 2400" on standard error, rewritten in place, when it is a terminal.
class Progress {
  public:
    // Without a terminal nothing is shown, so a redirected standard error receives no control
    // sequences.
    Progress() : shown_(isatty(STDERR_FILENO) != 0) {}
    ~Progress() { Clear(); }
    void Update(const std::string& pass, int64_t done, int64_t total) {
        // Limits the display to about five updates a second. last_ starts at construction, so a
        // run shorter than 0.2 s shows nothing.
        if (!shown_ || Seconds(last_) < 0.2) {
            return;
        }
        last_ = Clock::now();
        std::string line = "\ranalyze: " + pass + ": picture " + std::to_string(done);
        if (total > 0) {
            line += " of " + std::to_string(total);
        }
        // The line starts with a carriage return and ends by erasing to the right, so that a
        // shorter text leaves no rest of a longer one behind.
        std::cerr << line << "\033[K" << std::flush;
        dirty_ = true;
    }
    // May be called repeatedly: dirty_ makes the second call do nothing. The destructor calls it
    // too, so the line is also wiped when an exception unwinds RunAnalyze.
    void Clear() {
        if (dirty_) {
            std::cerr << "\r\033[K" << std::flush;
            dirty_ = false;
        }
    }

  private:
    bool shown_;
    bool dirty_ = false;
    Clock::time_point last_ = Clock::now();
};

constexpr int kMaxMeasureThreads = 8;

// A count given by the user is taken as it is; the cap applies only to the automatic choice. With
// 16 usable processors the result is 8, while an explicit 16 stays 16.
int MeasureThreads(const AnalyzeOptions& opt) {
    if (opt.measureThreads > 0) {
        return opt.measureThreads;
    }
    // The processors this process may run on (as taskset or a container's cpuset leave them).
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    // The affinity call can fail, for one on a machine with more processors than cpu_set_t holds.
    // hardware_concurrency may in turn return 0, which the max below lifts to 1.
    if (n <= 0) {
        n = static_cast<int>(std::thread::hardware_concurrency());
    }
    return std::max(1, std::min(n, kMaxMeasureThreads));
}

// Sums over the decoding passes, in seconds. With letterbox detection each picture is decoded
// twice and counted twice in pictures, so the averages in the summary are per decoded picture, not
// per picture of the clip.
struct Timing {
    double decodeWall = 0;
    double statsWall = 0;
    double statsCpu = 0;
    double cpu = 0;
    int64_t pictures = 0;
};

// One decoding pass: onPicture(n, picture, conversion, measure) for each picture in
// presentation order, where measure(area) gives the statistics of a rectangle of it. Returns the
// number of pictures.
template <typename OnPicture>
int64_t DecodePass(const AnalyzeOptions& opt, const std::string& name, Timing& timing,
                   Progress& progress, OnPicture onPicture) {
    const double cpuStart = CpuSeconds();
    PictureDecoder decoder(opt.input, opt.threads);
    Picture pic;
    std::unique_ptr<PictureStats> stats;
    Conversion conv;
    ColourDescription colour;
    int depth = 0;
    double statsSeconds = 0;
    int64_t n = 0;
    while (decoder.Next(pic)) {
        // The conversion and the statistics object are built for one bit depth and colour
        // description, so a change of either within the clip replaces both. The picture size is
        // not tested, since Measure is given the picture and the area on each call.
        if (!stats || depth != pic.bitDepth || colour.matrix != pic.colour.matrix ||
            colour.range != pic.colour.range || colour.transfer != pic.colour.transfer) {
            try {
                conv = ResolveConversion(pic, opt.transfer);
            } catch (const Error& e) {
                throw Error(opt.input + ": " + e.what());
            }
            if (stats) {
                // The processor time is kept in the object about to be replaced and would be lost
                // if it were not added first.
                timing.statsCpu += stats->cpuSeconds();
            }
            stats = std::make_unique<PictureStats>(conv, MeasureThreads(opt));
            depth = pic.bitDepth;
            colour = pic.colour;
        }
        // Holds references to locals of this function, pic among them, and pic is refilled by the
        // next round; a callback may call it during its own run but must not keep it.
        auto measure = [&](const Rect& area) {
            const Clock::time_point t = Clock::now();
            PictureMeasure m = stats->Measure(pic, area, opt.sampleStep);
            statsSeconds += Seconds(t);
            return m;
        };
        onPicture(n, pic, conv, measure);
        ++n;
        progress.Update(name, n, decoder.expectedCount());
    }
    timing.decodeWall += decoder.decodeSeconds();
    timing.statsWall += statsSeconds;
    if (stats) {
        timing.statsCpu += stats->cpuSeconds();
    }
    // Includes the callback's own work, such as formatting frames, beside decoding and statistics.
    timing.cpu += CpuSeconds() - cpuStart;
    timing.pictures += n;
    return n;
}

// Where the scenes start: at the cuts of a list, or where the histogram changes by at least the
// threshold from the previous picture.
class SceneFinder {
  public:
    // The list is not owned and must outlive the finder. A null pointer selects detection; an
    // empty list that is not null means a single scene starting at picture 0.
    SceneFinder(const std::vector<int64_t>* cuts, double threshold)
        : cuts_(cuts), threshold_(threshold) {}

    // Whether picture n (the pictures come in order) starts a scene; `change` is the histogram
    // change when the cuts are detected, else 0.
    bool Starts(int64_t n, const Histogram& histogram, double& change) {
        change = 0;
        if (cuts_ != nullptr) {
            // Picture 0 starts a scene whether listed or not. next_ only moves forward, which
            // relies on an ascending list and rising n: with cuts 0, 5, 5, 9, picture 5 consumes
            // both fives and picture 6 finds 9 still waiting.
            bool starts = n == 0;
            while (next_ < cuts_->size() && (*cuts_)[next_] <= n) {
                starts = starts || (*cuts_)[next_] == n;
                ++next_;
            }
            return starts;
        }
        // The first picture has no predecessor to compare with, so it starts a scene with change
        // 0.
        bool starts = true;
        if (n > 0) {
            change = HistogramChange(previous_, histogram);
            starts = change >= threshold_;
        }
        // Kept for each picture, not just at scene starts: the comparison is between neighbours,
        // so a slow fade does not add up to a cut unless one single step reaches the threshold.
        previous_ = histogram;
        return starts;
    }

  private:
    const std::vector<int64_t>* cuts_;
    double threshold_;
    size_t next_ = 0;
    Histogram previous_{};
};

// The output, written as the frames come: to standard output in pieces; to a regular file under a
// temporary name that Finish() renames, so that only a complete file appears; to anything else
// (a device, a pipe) in place.
class FrameWriter {
  public:
    explicit FrameWriter(const std::string& path) : path_(path) {
        if (path.empty() || path == "-") {
            return;
        }
        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        std::string target = path;
        if (!exists || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            file_ = std::make_unique<OutputFile>(path);
            target = file_->temp();
        }
        out_.open(target, std::ios::binary | std::ios::trunc);
        if (!out_) {
            // Fail reads errno, so no other call may come between the failed open and this one.
            Fail();
        }
        toFile_ = true;
    }

    // Text is gathered until it reaches 65536 bytes, which means a write error may surface at a
    // later Put, or only at Finish.
    void Put(const std::string& text) {
        pending_ += text;
        if (pending_.size() >= (1 << 16)) {
            Flush();
        }
    }

    // Must be called for the output to be complete, as the destructor does not write pending_. The
    // order matters: the last bytes are written and the file is closed and tested before Commit,
    // so a failure on the way never reaches it.
    void Finish() {
        Flush();
        if (toFile_) {
            out_.close();
            if (!out_) {
                Fail();
            }
            if (file_) {
                file_->Commit();
            }
        }
    }

  private:
    void Flush() {
        if (toFile_) {
            errno = 0;
            out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
            if (!out_) {
                Fail();
            }
        } else {
            // WriteOutput flushes each piece and throws BrokenPipe when the reader has gone, which
            // ends the decoding early.
            WriteOutput("-", pending_);
        }
        pending_.clear();
    }

    // Names the path the user gave, not the temporary one. An errno of 0 is reported as EIO.
    [[noreturn]] void Fail() const {
        throw Error("cannot write " + path_ + ": " + std::strerror(errno != 0 ? errno : EIO));
    }

    std::string path_;
    std::unique_ptr<OutputFile> file_;
    std::ofstream out_;
    bool toFile_ = false;
    std::string pending_;
};

Json StaticJson(const StaticDescription& s) {
    Json j = Json::object();
    j["metadataFlag"] = 1;
    j["masteringFlag"] = s.mastering ? 1 : 0;
    j["contentLightFlag"] = s.contentLight ? 1 : 0;
    j["maxMasteringLum"] = s.maxMasteringLum;
    // Both light levels are limited to 16 bits: 70000 is written as 65535, where a plain narrowing
    // would give 4464.
    j["maxCll"] = std::min<uint32_t>(s.maxCll, 0xffff);
    j["maxFall"] = std::min<uint32_t>(s.maxFall, 0xffff);
    return j;
}

std::string Join(const std::vector<int64_t>& v) {
    std::string s;
    for (int64_t x : v) {
        s += (s.empty() ? "" : " ") + std::to_string(x);
    }
    return s;
}

// Builds one JSON line. average and maximum are the smoothed values and go into the metadata,
// while minimum and deviation come from this picture alone; the picture's own average and maximum
// then appear only in the comment.
std::string FrameLine(const AnalyzeOptions& opt, const PictureRecord& r, uint32_t average,
                      uint32_t maximum) {
    const PictureMeasure& m = r.measure;
    Json comment = Json::array();
    comment.push_back(
        "Statistics measured by tavrel analyze on the decoded picture: per pixel the largest "
        "of R', G' and B' as a 12-bit PQ code, from " +
        r.conversion + "; chroma upsampled by nearest neighbour.");
    if (r.signal == Signal::kHlg) {
        comment.push_back(
            "HLG signal taken to display light through the HLG reference OOTF of a 1000-nit "
            "display (gamma 1.2), then to PQ.");
    }
    std::string where = "Measured " + std::to_string(m.count) + " pixels";
    // x1 and y1 lie one past the area, hence the - 1 in the text: rows 140 up to but not including
    // 940 of a 1080-row picture read as "y 140..939".
    if (!(r.area == Rect{0, 0, r.width, r.height})) {
        where += " of the letterbox-free area x " + std::to_string(r.area.x0) + ".." +
                 std::to_string(r.area.x1 - 1) + ", y " + std::to_string(r.area.y0) + ".." +
                 std::to_string(r.area.y1 - 1);
    }
    where += " of " + std::to_string(r.width) + "x" + std::to_string(r.height);
    if (opt.sampleStep > 1) {
        where += ", every " + std::to_string(opt.sampleStep) + "th row and column";
    }
    comment.push_back(where + ".");
    // Scenes are counted from 0 inside and from 1 in the text; picture indices stay counted from 0
    // in both.
    const int64_t scene = r.scene + 1;
    // The first picture starts a scene but is no cut, so it takes the other branch and reads
    // "Scene 1, from picture 0."
    if (r.sceneStart && r.index > 0) {
        // to_string gives six decimals and substr cuts without rounding: a change of 0.412789 is
        // shown as 0.412.
        comment.push_back("Scene cut: this picture starts scene " + std::to_string(scene) +
                          (opt.scenes.empty()
                               ? " (histogram change " + std::to_string(r.change).substr(0, 5) + ")"
                               : " (from " + opt.scenes + ")") +
                          ".");
    } else {
        comment.push_back("Scene " + std::to_string(scene) + ", from picture " +
                          std::to_string(r.sceneFirst) + ".");
    }
    // With a window of 0 or 1 there is nothing to average, so the remark is left out.
    if (opt.smooth > 1) {
        comment.push_back("average_maxrgb and maximum_maxrgb are means over a window of " +
                          std::to_string(opt.smooth) +
                          " pictures within the scene; this picture alone: " +
                          std::to_string(m.average) + " and " + std::to_string(m.maximum) + ".");
    }

    // Starts from all zeros, so a field not set below is written as 0 and not as whatever was in
    // memory.
    tavrel::CuvaMetadata meta{};
    meta.system_start_code = 1;
    meta.minimum_maxrgb = m.minimum;
    meta.average_maxrgb = average;
    meta.variance_maxrgb = m.deviation;
    meta.maximum_maxrgb = maximum;
    meta.tone_mapping_mode = 0;
    meta.color_saturation_mapping_flag = opt.saturationGains.empty() ? 0 : 1;
    meta.color_saturation_num = static_cast<uint32_t>(opt.saturationGains.size());
    // The command line accepts at most 7 gains, which is what bounds the writes into this array.
    for (size_t i = 0; i < opt.saturationGains.size(); ++i) {
        meta.color_saturation_gain[i] = static_cast<uint32_t>(opt.saturationGains[i]);
    }

    Json frame = Json::object();
    frame["name"] = std::to_string(r.index);
    frame["comment"] = comment;
    frame["content"] = r.signal == Signal::kHlg ? "cuva-hlg" : "cuva-pq";
    // JSON has no notation for infinity or NaN, so a picture without a usable time stamp gets no
    // pts member at all.
    if (std::isfinite(r.pts)) {
        frame["pts"] = r.pts;
    }
    // 0 stands for "not given"; leaving the member out lets the frame format's default apply.
    if (opt.peak > 0) {
        frame["screen"] = Json{{"peak", opt.peak}};
    }
    if (r.staticInfo.any()) {
        frame["static"] = StaticJson(r.staticInfo);
    }
    frame["dynamic"] = Json{{"elements", MetadataToJson(meta)}};
    // dump without an indent puts the whole object on one line, as JSON Lines needs.
    return frame.dump() + "\n";
}

std::string CutCountError(const AnalyzeOptions& opt, int64_t cut, int64_t count) {
    return opt.scenes + ": cut at picture " + std::to_string(cut) + ", but " + opt.input + " has " +
           std::to_string(count) + " picture(s)";
}

bool HasSize(const SceneInfo& s, int w, int h) {
    return std::find(s.sizes.begin(), s.sizes.end(), std::make_pair(w, h)) != s.sizes.end();
}

// Without cropping, one pass finds the scenes and measures the pictures. With it, pass 1 fills
// scenes with their starts and content rectangles, and pass 2 measures inside those. In both cases
// the last pass pushes each picture's average and maximum into the two smoothers and its record
// into pending; writeFinal takes them out again once a smoothed value is final. The summary comes
// last, after the output is complete.
void RunAnalyze(const AnalyzeOptions& opt) {
    Progress progress;
    Timing timing;
    std::vector<int64_t> cutList;
    if (!opt.scenes.empty()) {
        cutList = ReadCutList(opt.scenes);
    }
    // Its state only moves forward, so it serves exactly one pass: pass 1 when cropping, else the
    // single one. Pass 2 takes the scene starts from scenes.
    SceneFinder finder(opt.scenes.empty() ? nullptr : &cutList, opt.cutThreshold);

    // Letterbox: a first pass finds the scenes and, per scene, the smallest rectangle outside
    // which every picture stays black; the second measures inside it.
    const bool crop = opt.crop == "auto";
    std::vector<SceneInfo> scenes;
    int64_t count = 0;
    bool anyCrop = false;
    if (crop) {
        count = DecodePass(opt, "pass 1", timing, progress,
                           [&](int64_t n, const Picture& pic, const Conversion&, auto measure) {
                               const PictureMeasure m = measure(Rect{0, 0, pic.width, pic.height});
                               double change = 0;
                               if (finder.Starts(n, m.histogram, change)) {
                                   scenes.push_back(SceneInfo{n, change, Rect{}, false, {}});
                               }
                               // Never empty here, because Starts is true for picture 0 in both of
                               // its modes.
                               SceneInfo& s = scenes.back();
                               if (!HasSize(s, pic.width, pic.height)) {
                                   s.sizes.emplace_back(pic.width, pic.height);
                               }
                               const Rect& c = m.content;
                               // A wholly black picture says nothing about where the bars are, so
                               // it does not touch the union; its size has been noted above all
                               // the same.
                               if (c.empty()) {
                                   return;
                               }
                               Rect& u = s.crop;
                               // The union grows to hold each picture's content: rows 140 to 940
                               // joined with 138 to 938 give 138 to 940. The first content
                               // replaces the empty rectangle, whose zeros would otherwise pull
                               // the minimum to 0.
                               u = !s.seen ? c
                                           : Rect{std::min(u.x0, c.x0), std::min(u.y0, c.y0),
                                                  std::max(u.x1, c.x1), std::max(u.y1, c.y1)};
                               s.seen = true;
                           });
        // The list is ascending, so its last entry tells whether any is out of range, and
        // lower_bound finds the first such one: with 100 pictures and cuts 40, 100, 120 the
        // message names 100.
        if (!cutList.empty() && cutList.back() >= count) {
            throw Error(CutCountError(opt, *std::lower_bound(cutList.begin(), cutList.end(), count),
                                      count));
        }
        for (const SceneInfo& s : scenes) {
            for (const auto& size : s.sizes) {
                // One scene that differs from the full size of one of its pictures is enough for
                // the summary to list the areas.
                anyCrop = anyCrop || (s.seen && !(s.crop == Rect{0, 0, size.first, size.second}));
            }
        }
    }

    // The frames, each written once its smoothed values are final.
    FrameWriter writer(opt.output);
    SceneSmoother averages(opt.smooth);
    SceneSmoother maxima(opt.smooth);
    // Holds one record for each value pushed into the smoothers and not yet popped, in the same
    // order; the three queues must be filled and emptied together, or values would go to the wrong
    // picture.
    std::deque<PictureRecord> pending;
    auto writeFinal = [&]() {
        // Asking one smoother is enough: both have the same window and receive the same scene
        // starts, so they become ready at the same time.
        while (averages.Ready()) {
            const uint32_t average = averages.Pop();
            const uint32_t maximum = maxima.Pop();
            writer.Put(FrameLine(opt, pending.front(), average, maximum));
            pending.pop_front();
        }
    };
    std::vector<int64_t> cuts;  // for the summary
    // The first picture starts a scene and raises this to 0.
    int64_t scene = -1;
    int64_t sceneFirst = 0;
    const int64_t pictures =
        DecodePass(opt, crop ? "pass 2 (cropped)" : "pass 1", timing, progress,
                   [&](int64_t n, const Picture& pic, const Conversion& conv, auto measure) {
                       PictureRecord r;
                       r.index = n;
                       r.pts = pic.pts;
                       r.width = pic.width;
                       r.height = pic.height;
                       r.signal = conv.signal;
                       r.conversion = conv.description;
                       r.staticInfo = pic.staticInfo;
                       const Rect full{0, 0, pic.width, pic.height};
                       r.area = full;
                       if (crop) {
                           // Reusing the starts found in pass 1 keeps both passes in agreement,
                           // also for detected cuts: a histogram of the cropped area could give
                           // different ones.
                           const size_t next = static_cast<size_t>(scene + 1);
                           if (next < scenes.size() && scenes[next].first == n) {
                               ++scene;
                               sceneFirst = n;
                               r.sceneStart = true;
                               r.change = scenes[next].change;
                           }
                           const SceneInfo& s = scenes[static_cast<size_t>(scene)];
                           // The rectangles belong to the pictures of pass 1. A file that changed
                           // between the passes is noticed by surplus pictures or by a size its
                           // scene did not have; too few pictures are noticed after the pass.
                           if (n >= count || !HasSize(s, pic.width, pic.height)) {
                               throw Error(opt.input +
                                           ": the second reading of the file gives other pictures");
                           }
                           const Rect& u = s.crop;
                           // A scene that stayed black throughout has no content rectangle and is
                           // measured in full.
                           if (s.seen && !(u == full)) {
                               // The union may come from pictures of several sizes, so it is cut
                               // to this one: a right edge of 1920 becomes 1280 for a picture 1280
                               // wide.
                               r.area = Rect{std::min(u.x0, pic.width), std::min(u.y0, pic.height),
                                             std::min(u.x1, pic.width), std::min(u.y1, pic.height)};
                           }
                           r.measure = measure(r.area);
                       } else {
                           // Comes before the finder, which needs the histogram of this very
                           // picture.
                           r.measure = measure(r.area);
                           if (finder.Starts(n, r.measure.histogram, r.change)) {
                               ++scene;
                               sceneFirst = n;
                               r.sceneStart = true;
                               // Picture 0 is left out, so the number of scenes in the summary is
                               // the number of cuts plus one.
                               if (n > 0 && opt.summary) {
                                   cuts.push_back(n);
                               }
                           }
                       }
                       r.scene = scene;
                       r.sceneFirst = sceneFirst;
                       // The scene start goes along with the value so that a window does not
                       // average across a cut. Both pushes read r and therefore stand before the
                       // move into pending.
                       averages.Push(r.measure.average, r.sceneStart);
                       maxima.Push(r.measure.maximum, r.sceneStart);
                       pending.push_back(std::move(r));
                       // Called after the record is queued, since the smoothers may release this
                       // picture's own value at once.
                       writeFinal();
                   });
    if (crop && pictures != count) {
        throw Error(opt.input + ": the second reading of the file gives other pictures");
    }
    count = pictures;
    // The number of pictures is known only now, so earlier frames may already be on standard
    // output when this throws. A regular file is not committed, as writer.Finish is not reached.
    if (!crop && !cutList.empty() && cutList.back() >= count) {
        throw Error(
            CutCountError(opt, *std::lower_bound(cutList.begin(), cutList.end(), count), count));
    }
    // The last windows wait for pictures that will not come; Finish on both smoothers closes them,
    // and the writeFinal after it writes the records still in pending.
    averages.Finish();
    maxima.Finish();
    writeFinal();
    // Wiped before the last output and the summary, which may share the terminal with the progress
    // line.
    progress.Clear();
    writer.Finish();

    if (opt.summary) {
        if (crop) {
            // Starts at 1 because scene 0 begins at picture 0, which is no cut.
            for (size_t s = 1; s < scenes.size(); ++s) {
                cuts.push_back(scenes[s].first);
            }
        }
        std::cerr << "analyze: " << opt.input << ": " << count << " picture(s), " << cuts.size() + 1
                  << " scene(s); cuts at pictures: " << (cuts.empty() ? "none" : Join(cuts))
                  << "\n";
        if (anyCrop) {
            for (size_t s = 0; s < scenes.size(); ++s) {
                const Rect& u = scenes[s].crop;
                std::cerr << "analyze: scene " << s + 1 << " measured in x " << u.x0 << ".."
                          << u.x1 - 1 << ", y " << u.y0 << ".." << u.y1 - 1 << "\n";
            }
        }
        const double per = 1000.0 / static_cast<double>(timing.pictures);
        // What is not statistics counts as decoding. Example: 12 s in all with 2 s of statistics
        // over 1000 pictures gives 10.00 ms and 2.000 ms per picture, and 20.0%. The two times are
        // measured separately, so a small negative difference is lifted to 0.
        const double decodeCpu = std::max(timing.cpu - timing.statsCpu, 0.0);
        char line[320];
        std::snprintf(line, sizeof line,
                      "analyze: per picture: decoding %.2f ms of processor time (%.2f ms waited "
                      "for), statistics %.3f ms of processor time (%.1f%% of decoding) on %d "
                      "thread(s), %.3f ms waited for\n",
                      decodeCpu * per, timing.decodeWall * per, timing.statsCpu * per,
                      decodeCpu > 0 ? 100.0 * timing.statsCpu / decodeCpu : 0.0,
                      MeasureThreads(opt), timing.statsWall * per);
        std::cerr << line;
    }
}

}  // namespace

void AddAnalyzeCommand(CLI::App& app) {
    // Shared because the parser writes into the options after this function has returned; the copy
    // held by the callback keeps them alive as long as the command.
    auto opt = std::make_shared<AnalyzeOptions>();
    CLI::App* cmd = app.add_subcommand("analyze", "Measure a clip's pictures into CUVA statistics");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Measure the decoded pictures of a PQ or HLG clip and write one frame per picture whose "
        "CUVA metadata carries the four statistics (minimum, average, standard deviation and "
        "maximum of the per-pixel max(R',G',B') as 12-bit PQ codes), as JSON Lines for frame, "
        "encode and inject");
    // Checked in the callback rather than by the parser, so that an unknown option is the error
    // reported when both are wrong, as with the other commands.
    cmd->add_option("input", opt->input, "Video file (any container and codec FFmpeg decodes)");
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->add_option("--peak", opt->peak,
                    "Screen peak of the frames, nits (default: the frame format's)")
        ->check(PositiveNits());
    cmd->add_option("--crop", opt->crop,
                    "auto: leave out rows and columns that stay black over a scene (letterbox "
                    "bars); reads the file twice")
        ->check(CLI::IsMember({"none", "auto"}))
        ->capture_default_str();
    cmd->add_option("--smooth", opt->smooth,
                    "Window in pictures over which average and maximum are averaged within a "
                    "scene; 0 for the raw values")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    cmd->add_option("--sample-step", opt->sampleStep, "Measure every K-th row and column")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    // A list given here takes the place of detection altogether, and --cut-threshold then has no
    // effect.
    cmd->add_option("--scenes", opt->scenes,
                    "File of picture indices (presentation order) that start a scene, instead of "
                    "the detected cuts");
    cmd->add_option("--cut-threshold", opt->cutThreshold,
                    "Histogram change (0..1) from the previous picture at which a scene starts")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    cmd->add_option("--transfer", opt->transfer,
                    "pq or hlg, for a stream that does not say (or says wrongly)")
        ->check(CLI::IsMember({"pq", "hlg"}));
    cmd->add_option("--threads", opt->threads, "Decoder threads; 0 lets the decoder choose")
        ->check(CLI::Range(0, 64))
        ->capture_default_str();
    cmd->add_option(
           "--measure-threads", opt->measureThreads,
           "Threads that measure each picture; 0: one per processor it may run on, at most 8")
        ->check(CLI::Range(0, 64))
        ->capture_default_str();
    // The limit of 7 values and the range 0 to 255 are enforced only here; FrameLine copies the
    // gains without testing them again.
    cmd->add_option("--saturation-gain", opt->saturationGains,
                    "Turn saturation mapping on with these gains (1 to 7 values 0..255, comma "
                    "separated; 128 keeps saturation), the same for every picture")
        ->delimiter(',')
        ->expected(1, 7)
        ->check(CLI::Range(0, 255));
    cmd->add_flag("--summary", opt->summary,
                  "List the scene cuts, the letterbox areas and the time per picture of decoding "
                  "and of the statistics on standard error");
    // Runs once the command line has been parsed, so all options hold their final values; the
    // whole analysis takes place inside it, and its errors pass out through the parser's call.
    cmd->callback([opt]() {
        if (opt->input.empty()) {
            throw CLI::RequiredError("input");
        }
        RunAnalyze(*opt);
    });
}

}  // namespace tool
