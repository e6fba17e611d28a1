// tavrel analyze: measures the decoded pictures of a clip and writes, per picture, a frame whose
// CUVA metadata carries only the four statistics (tone_mapping_mode 0), ready for frame, encode
// and inject.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

#include "base/common.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "frames/syntax.h"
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
};

struct PictureRecord {
    double pts = 0;
    int width = 0;
    int height = 0;
    Signal signal = Signal::kPq;
    std::string conversion;
    StaticDescription staticInfo;
    PictureMeasure measure;
    Rect area;  // what was measured
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// "pass 1: picture 120 of 2400" on standard error, rewritten in place, when it is a terminal.
class Progress {
  public:
    Progress() : shown_(isatty(STDERR_FILENO) != 0) {}
    ~Progress() { Clear(); }
    void Update(const std::string& pass, int64_t done, int64_t total) {
        if (!shown_ || Seconds(last_) < 0.2) {
            return;
        }
        last_ = Clock::now();
        std::string line = "\ranalyze: " + pass + ": picture " + std::to_string(done);
        if (total > 0) {
            line += " of " + std::to_string(total);
        }
        std::cerr << line << "\033[K" << std::flush;
        dirty_ = true;
    }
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

struct Timing {
    double decodeWall = 0;
    double statsWall = 0;
    double cpu = 0;
    int64_t pictures = 0;
};

// One decoding pass. `areaOf` gives the rectangle to measure for picture i of w x h pixels;
// `wanted(i)` says whether picture i is measured in this pass at all.
template <typename AreaOf, typename Wanted>
void RunPass(const AnalyzeOptions& opt, const std::string& name,
             std::vector<PictureRecord>& records, bool first, AreaOf areaOf, Wanted wanted,
             Timing& timing, Progress& progress) {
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
        if (!stats || depth != pic.bitDepth || colour.matrix != pic.colour.matrix ||
            colour.range != pic.colour.range || colour.transfer != pic.colour.transfer) {
            try {
                conv = ResolveConversion(pic, opt.transfer);
            } catch (const Error& e) {
                throw Error(opt.input + ": " + e.what());
            }
            stats = std::make_unique<PictureStats>(conv);
            depth = pic.bitDepth;
            colour = pic.colour;
        }
        if (first) {
            PictureRecord r;
            r.pts = pic.pts;
            r.width = pic.width;
            r.height = pic.height;
            r.signal = conv.signal;
            r.conversion = conv.description;
            r.staticInfo = pic.staticInfo;
            records.push_back(r);
        } else if (n >= static_cast<int64_t>(records.size()) || records[n].width != pic.width ||
                   records[n].height != pic.height) {
            throw Error(opt.input + ": the second reading of the file gives other pictures");
        }
        if (wanted(n)) {
            Rect area = areaOf(n, pic.width, pic.height);
            const Clock::time_point t = Clock::now();
            records[n].measure = stats->Measure(pic, area, opt.sampleStep);
            statsSeconds += Seconds(t);
            records[n].area = area;
        }
        ++n;
        progress.Update(name, n, decoder.expectedCount());
    }
    if (!first && n != static_cast<int64_t>(records.size())) {
        throw Error(opt.input + ": the second reading of the file gives other pictures");
    }
    timing.decodeWall += decoder.decodeSeconds();
    timing.statsWall += statsSeconds;
    timing.cpu += CpuSeconds() - cpuStart;
    timing.pictures += n;
}

Json StaticJson(const StaticDescription& s) {
    Json j = Json::object();
    j["metadataFlag"] = 1;
    j["masteringFlag"] = s.mastering ? 1 : 0;
    j["contentLightFlag"] = s.contentLight ? 1 : 0;
    j["maxMasteringLum"] = s.maxMasteringLum;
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

void RunAnalyze(const AnalyzeOptions& opt) {
    Progress progress;
    Timing timing;
    std::vector<PictureRecord> records;
    RunPass(
        opt, "pass 1", records, true,
        [](int64_t, int w, int h) {
            return Rect{0, 0, w, h};
        },
        [](int64_t) { return true; }, timing, progress);
    const int64_t count = static_cast<int64_t>(records.size());

    // Scenes: the first picture starts one; so does every cut.
    std::vector<bool> sceneStart(records.size(), false);
    std::vector<double> change(records.size(), 0.0);
    sceneStart[0] = true;
    if (!opt.scenes.empty()) {
        for (int64_t c : ReadCutList(opt.scenes)) {
            if (c >= count) {
                throw Error(opt.scenes + ": cut at picture " + std::to_string(c) + ", but " +
                            opt.input + " has " + std::to_string(count) + " picture(s)");
            }
            sceneStart[c] = true;
        }
    } else {
        for (int64_t i = 1; i < count; ++i) {
            change[i] =
                HistogramChange(records[i - 1].measure.histogram, records[i].measure.histogram);
            sceneStart[i] = change[i] >= opt.cutThreshold;
        }
    }
    std::vector<int64_t> sceneOf(records.size());
    std::vector<int64_t> firstOf;  // first picture of each scene
    for (int64_t i = 0; i < count; ++i) {
        if (sceneStart[i]) {
            firstOf.push_back(i);
        }
        sceneOf[i] = static_cast<int64_t>(firstOf.size()) - 1;
    }

    // Letterbox: per scene, the smallest rectangle outside which every picture stays black.
    std::vector<Rect> crop(firstOf.size());
    bool anyCrop = false;
    if (opt.crop == "auto") {
        std::vector<bool> seen(firstOf.size(), false);
        for (int64_t i = 0; i < count; ++i) {
            const Rect& c = records[i].measure.content;
            if (c.empty()) {
                continue;
            }
            Rect& u = crop[sceneOf[i]];
            if (!seen[sceneOf[i]]) {
                u = c;
                seen[sceneOf[i]] = true;
            } else {
                u = Rect{std::min(u.x0, c.x0), std::min(u.y0, c.y0), std::max(u.x1, c.x1),
                         std::max(u.y1, c.y1)};
            }
        }
        for (int64_t i = 0; i < count; ++i) {
            const Rect& u = crop[sceneOf[i]];
            const Rect full{0, 0, records[i].width, records[i].height};
            if (seen[sceneOf[i]] && !(u == full)) {
                anyCrop = true;
            }
        }
        if (anyCrop) {
            auto areaOf = [&](int64_t i, int w, int h) {
                const Rect& u = crop[sceneOf[i]];
                return Rect{std::min(u.x0, w), std::min(u.y0, h), std::min(u.x1, w),
                            std::min(u.y1, h)};
            };
            auto wanted = [&](int64_t i) {
                const Rect& u = crop[sceneOf[i]];
                return !u.empty() && !(u == Rect{0, 0, records[i].width, records[i].height});
            };
            RunPass(opt, "pass 2 (cropped)", records, false, areaOf, wanted, timing, progress);
        }
    }
    progress.Clear();

    std::vector<uint32_t> averages(records.size());
    std::vector<uint32_t> maxima(records.size());
    for (int64_t i = 0; i < count; ++i) {
        averages[i] = records[i].measure.average;
        maxima[i] = records[i].measure.maximum;
    }
    const std::vector<uint32_t> smoothAverages = SmoothInScenes(averages, sceneStart, opt.smooth);
    const std::vector<uint32_t> smoothMaxima = SmoothInScenes(maxima, sceneStart, opt.smooth);

    std::string out;
    for (int64_t i = 0; i < count; ++i) {
        const PictureRecord& r = records[i];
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
        const int64_t scene = sceneOf[i] + 1;
        if (sceneStart[i] && i > 0) {
            comment.push_back("Scene cut: this picture starts scene " + std::to_string(scene) +
                              (opt.scenes.empty() ? " (histogram change " +
                                                        std::to_string(change[i]).substr(0, 5) + ")"
                                                  : " (from " + opt.scenes + ")") +
                              ".");
        } else {
            comment.push_back("Scene " + std::to_string(scene) + ", from picture " +
                              std::to_string(firstOf[sceneOf[i]]) + ".");
        }
        if (opt.smooth > 1) {
            comment.push_back(
                "average_maxrgb and maximum_maxrgb are means over a window of " +
                std::to_string(opt.smooth) + " pictures within the scene; this picture alone: " +
                std::to_string(m.average) + " and " + std::to_string(m.maximum) + ".");
        }

        tavrel::CuvaMetadata meta{};
        meta.system_start_code = 1;
        meta.minimum_maxrgb = m.minimum;
        meta.average_maxrgb = smoothAverages[i];
        meta.variance_maxrgb = m.deviation;
        meta.maximum_maxrgb = smoothMaxima[i];
        meta.tone_mapping_mode = 0;
        meta.color_saturation_mapping_flag = 0;

        Json frame = Json::object();
        frame["name"] = std::to_string(i);
        frame["comment"] = comment;
        frame["content"] = r.signal == Signal::kHlg ? "cuva-hlg" : "cuva-pq";
        if (std::isfinite(r.pts)) {
            frame["pts"] = r.pts;
        }
        if (opt.peak > 0) {
            frame["screen"] = Json{{"peak", opt.peak}};
        }
        if (r.staticInfo.any()) {
            frame["static"] = StaticJson(r.staticInfo);
        }
        frame["dynamic"] = Json{{"elements", MetadataToJson(meta)}};
        out += frame.dump() + "\n";
    }
    WriteOutput(opt.output, out);

    if (opt.summary) {
        std::vector<int64_t> cuts(firstOf.begin() + 1, firstOf.end());
        std::cerr << "analyze: " << opt.input << ": " << count << " picture(s), " << firstOf.size()
                  << " scene(s); cuts at pictures: " << (cuts.empty() ? "none" : Join(cuts))
                  << "\n";
        if (anyCrop) {
            for (size_t s = 0; s < crop.size(); ++s) {
                const Rect& u = crop[s];
                std::cerr << "analyze: scene " << s + 1 << " measured in x " << u.x0 << ".."
                          << u.x1 - 1 << ", y " << u.y0 << ".." << u.y1 - 1 << "\n";
            }
        }
        const double per = 1000.0 / static_cast<double>(timing.pictures);
        const double decodeCpu = std::max(timing.cpu - timing.statsWall, 0.0);
        char line[256];
        std::snprintf(line, sizeof line,
                      "analyze: per picture: decoding %.2f ms of processor time (%.2f ms waited "
                      "for), statistics %.3f ms (%.1f%% of decoding)\n",
                      decodeCpu * per, timing.decodeWall * per, timing.statsWall * per,
                      decodeCpu > 0 ? 100.0 * timing.statsWall / decodeCpu : 0.0);
        std::cerr << line;
    }
}

}  // namespace

void AddAnalyzeCommand(CLI::App& app) {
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
    cmd->add_flag("--summary", opt->summary,
                  "List the scene cuts, the letterbox areas and the time per picture of decoding "
                  "and of the statistics on standard error");
    cmd->callback([opt]() {
        if (opt->input.empty()) {
            throw CLI::RequiredError("input");
        }
        RunAnalyze(*opt);
    });
}

}  // namespace tool
