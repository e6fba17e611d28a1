// tavrel analyze: measures the decoded pictures of a clip and writes, per picture, a frame whose
// CUVA metadata carries only the four statistics (tone_mapping_mode 0), ready for frame, encode
// and inject.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "base/Progress.h"
#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "frames/syntax.h"
#include "stream/DecodePass.h"
#include "stream/FrameWriter.h"
#include "stream/SceneCuts.h"

namespace tool {
namespace {

// Decodes a clip, measures its pictures and writes a line of JSON for each of them. RunAnalyze
// drives it: DecodePass hands over pictures in order, SceneFinder says where scenes start, and two
// SceneSmoothers average the measured values within a scene. A PictureRecord waits in a queue
// until its smoothed values are ready, then FrameLine turns it into text for FrameWriter. With
// cropping on, an earlier pass over the same file fills the SceneInfo list, and the second pass
// replays those scenes instead of finding them again. AddAnalyzeCommand binds the options and
// starts the run from the parser's callback.
struct AnalyzeOptions {
    std::string input;
    std::string output;
    double peak = 0;  // 0: the frame format's default
    std::string crop = "none";
    // 0 and 1 both mean no averaging as far as the frame comments go: FrameLine adds its note
    // about the window from 2 up.
    int smooth = 8;
    int sampleStep = 1;
    std::string scenes;
    bool summary = false;
    std::string transfer;
    double cutThreshold = kDefaultCutThreshold;
    int threads = 0;
    int measureThreads = 0;            // 0: one per processor, at most 8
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
    // Index of the picture that opened the scene, quoted in the comment of the pictures that
    // follow it.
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

// Called only when the picture has some static description, so metadataFlag is a constant 1 and
// the two other flags say which parts are there. The light levels are capped at 16 bits: a maxCll
// of 70000 is written as 65535.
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

// Puts a space before each number but the first, so {3, 17} gives "3 17". An empty list gives an
// empty string, which the summary replaces with "none".
std::string Join(const std::vector<int64_t>& v) {
    std::string s;
    for (int64_t x : v) {
        s += (s.empty() ? "" : " ") + std::to_string(x);
    }
    return s;
}

// The average and maximum come in as arguments because they are the smoothed values; minimum and
// deviation are taken from the picture's own measure. The result is one complete line, ending in a
// newline that the array form of the output strips again.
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
    // x1 and y1 lie one past the last column and row, hence the -1 in the text: an area of {0,
    // 140, 1920, 940} in a 1920x1080 picture reads "x 0..1919, y 140..939".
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
    // Scenes are counted from 0 in the records and from 1 in the text.
    const int64_t scene = r.scene + 1;
    // Picture 0 starts a scene without being a cut, so it takes the other branch and reads "Scene
    // 1, from picture 0."
    if (r.sceneStart && r.index > 0) {
        // to_string prints six decimals and substr cuts the text without rounding, so a change of
        // 0.4375 appears as 0.437.
        comment.push_back("Scene cut: this picture starts scene " + std::to_string(scene) +
                          (opt.scenes.empty()
                               ? " (histogram change " + std::to_string(r.change).substr(0, 5) + ")"
                               : " (from " + opt.scenes + ")") +
                          ".");
    } else {
        comment.push_back("Scene " + std::to_string(scene) + ", from picture " +
                          std::to_string(r.sceneFirst) + ".");
    }
    if (opt.smooth > 1) {
        comment.push_back("average_maxrgb and maximum_maxrgb are means over a window of " +
                          std::to_string(opt.smooth) +
                          " pictures within the scene; this picture alone: " +
                          std::to_string(m.average) + " and " + std::to_string(m.maximum) + ".");
    }

    tavrel::CuvaMetadata meta{};
    meta.system_start_code = 1;
    meta.minimum_maxrgb = m.minimum;
    meta.average_maxrgb = average;
    // The deviation goes in as measured, not squared; the command's help calls this statistic the
    // standard deviation.
    meta.variance_maxrgb = m.deviation;
    meta.maximum_maxrgb = maximum;
    meta.tone_mapping_mode = 0;
    meta.color_saturation_mapping_flag = opt.saturationGains.empty() ? 0 : 1;
    // The parser admits 1 to 7 gains, and the loop below relies on that bound. Gains of 120 and
    // 128 give flag 1, count 2 and the first two array entries; no gains leave flag and count at
    // 0.
    meta.color_saturation_num = static_cast<uint32_t>(opt.saturationGains.size());
    for (size_t i = 0; i < opt.saturationGains.size(); ++i) {
        meta.color_saturation_gain[i] = static_cast<uint32_t>(opt.saturationGains[i]);
    }

    Json frame = Json::object();
    frame["name"] = std::to_string(r.index);
    frame["comment"] = comment;
    frame["content"] = r.signal == Signal::kHlg ? "cuva-hlg" : "cuva-pq";
    // JSON has no number for NaN or infinity, so a picture without a usable time gets no "pts" key
    // at all.
    if (std::isfinite(r.pts)) {
        frame["pts"] = r.pts;
    }
    // A peak of 0 means the option was not given; the key is then left out, which leaves the
    // choice to the reader of the frame.
    if (opt.peak > 0) {
        frame["screen"] = Json{{"peak", opt.peak}};
    }
    if (r.staticInfo.any()) {
        frame["static"] = StaticJson(r.staticInfo);
    }
    frame["dynamic"] = Json{{"elements", MetadataToJson(meta)}};
    return frame.dump() + "\n";
}

// Pictures are numbered from 0, so with a count of 250 the last index a cut may have is 249.
std::string CutCountError(const AnalyzeOptions& opt, int64_t cut, int64_t count) {
    return opt.scenes + ": cut at picture " + std::to_string(cut) + ", but " + opt.input + " has " +
           std::to_string(count) + " picture(s)";
}

bool HasSize(const SceneInfo& s, int w, int h) {
    return std::find(s.sizes.begin(), s.sizes.end(), std::make_pair(w, h)) != s.sizes.end();
}

void RunAnalyze(const AnalyzeOptions& opt) {
    DeclareInputs({opt.input}, opt.output);
    Progress progress("analyze", "pictures");
    DecodePassOptions passOptions;
    passOptions.input = opt.input;
    passOptions.threads = opt.threads;
    passOptions.transfer = opt.transfer;
    passOptions.sampleStep = opt.sampleStep;
    passOptions.measureThreads = opt.measureThreads;
    DecodePass pass(passOptions, &progress);
    std::vector<int64_t> cutList;
    if (!opt.scenes.empty()) {
        cutList = ReadCutList(opt.scenes);
    }
    // Without a scenes file the finder gets no list and works from the histogram change. Its
    // Starts is called in one pass only: the first when cropping, otherwise the single one.
    SceneFinder finder(opt.scenes.empty() ? nullptr : &cutList, opt.cutThreshold);

    // Letterbox: a first pass finds the scenes and, per scene, the smallest rectangle outside
    // which every picture stays black; the second measures inside it.
    const bool crop = opt.crop == "auto";
    std::vector<SceneInfo> scenes;
    int64_t count = 0;
    bool anyCrop = false;
    if (crop) {
        count = pass.Run("pass 1", [&](const DecodedPicture& p) {
            const int64_t n = p.index();
            const Picture& pic = p.picture();
            const PictureMeasure m = p.Measure(Rect{0, 0, pic.width, pic.height});
            double change = 0;
            // The finder has to report a start at picture 0, since scenes.back() below needs at
            // least one entry.
            if (finder.Starts(n, m.histogram, change)) {
                scenes.push_back(SceneInfo{n, change, Rect{}, false, {}});
            }
            SceneInfo& s = scenes.back();
            // The size is recorded before the early return for black pictures, because the second
            // pass rejects a picture whose size its scene does not list.
            if (!HasSize(s, pic.width, pic.height)) {
                s.sizes.emplace_back(pic.width, pic.height);
            }
            const Rect& c = m.content;
            // A picture with no content, such as a fully black one, leaves the scene's rectangle
            // as it is.
            if (c.empty()) {
                return true;
            }
            Rect& u = s.crop;
            // Grows the rectangle to cover both: {0, 140, 1920, 940} joined with {0, 120, 1920,
            // 960} gives the latter. The first content seen is copied instead, so that the initial
            // value takes no part in the minimum and maximum.
            u = !s.seen ? c
                        : Rect{std::min(u.x0, c.x0), std::min(u.y0, c.y0), std::max(u.x1, c.x1),
                               std::max(u.y1, c.y1)};
            s.seen = true;
            return true;
        });
        // The list must be in ascending order, for both back() and lower_bound. With cuts 100, 250
        // and 300 and 250 pictures, back() shows that something is out of range and lower_bound
        // finds 250 as the first such cut, which the error names.
        if (!cutList.empty() && cutList.back() >= count) {
            throw Error(CutCountError(opt, *std::lower_bound(cutList.begin(), cutList.end(), count),
                                      count));
        }
        for (const SceneInfo& s : scenes) {
            for (const auto& size : s.sizes) {
                // Used for the summary only. A scene counts as cropped as soon as its rectangle
                // differs from one of its picture sizes.
                anyCrop = anyCrop || (s.seen && !(s.crop == Rect{0, 0, size.first, size.second}));
            }
        }
    }

    // The frames, each written once its smoothed values are final.
    FrameWriter writer(opt.output);
    // JSON Lines, or one JSON array for an output named .json.
    const bool array = JsonFormatFor(opt.output, "jsonl", false) == "json";
    size_t written = 0;
    // In the array form the separator goes in front of a frame, never behind it, so the last frame
    // needs no special case. The first gets "[" and later ones a comma; the closing bracket is
    // added after the last frame.
    auto put = [&](std::string line) {
        if (array) {
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            line.insert(0, written == 0 ? "[\n  " : ",\n  ");
        }
        writer.Put(line);
        ++written;
    };
    SceneSmoother averages(opt.smooth);
    SceneSmoother maxima(opt.smooth);
    std::deque<PictureRecord> pending;
    auto writeFinal = [&]() {
        // Both smoothers are fed and emptied in step with the queue, so asking one of them is
        // enough, and the front record is the one the popped pair belongs to. Pushing to one
        // without the other would attach values to the wrong picture.
        while (averages.Ready()) {
            const uint32_t average = averages.Pop();
            const uint32_t maximum = maxima.Pop();
            put(FrameLine(opt, pending.front(), average, maximum));
            pending.pop_front();
        }
    };
    std::vector<int64_t> cuts;  // for the summary
    // Starts below the first scene, so that the start at picture 0 makes it 0. It is used as an
    // index into the scenes when cropping.
    int64_t scene = -1;
    int64_t sceneFirst = 0;
    const int64_t pictures =
        pass.Run(crop ? "pass 2 (cropped)" : "pass 1", [&](const DecodedPicture& p) {
            const int64_t n = p.index();
            const Picture& pic = p.picture();
            const Conversion& conv = p.conversion();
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
                // Scenes lie in picture order, so only the next one has to be compared with n. The
                // change found in the first pass is copied along for the frame's comment.
                const size_t next = static_cast<size_t>(scene + 1);
                if (next < scenes.size() && scenes[next].first == n) {
                    ++scene;
                    sceneFirst = n;
                    r.sceneStart = true;
                    r.change = scenes[next].change;
                }
                const SceneInfo& s = scenes[static_cast<size_t>(scene)];
                // The crop only holds if both passes saw the same pictures. This catches extra
                // pictures and sizes new to the scene; a second pass that ends early is caught by
                // the count after it.
                if (n >= count || !HasSize(s, pic.width, pic.height)) {
                    throw Error(opt.input +
                                ": the second reading of the file gives other pictures");
                }
                const Rect& u = s.crop;
                // A scene that stayed black has no rectangle, and its pictures are measured whole.
                if (s.seen && !(u == full)) {
                    // The rectangle may come from a larger picture of the same scene, so it is
                    // limited to this one: {0, 120, 1920, 960} becomes {0, 120, 1280, 720} in a
                    // 1280x720 picture.
                    r.area = Rect{std::min(u.x0, pic.width), std::min(u.y0, pic.height),
                                  std::min(u.x1, pic.width), std::min(u.y1, pic.height)};
                }
                r.measure = p.Measure(r.area);
            } else {
                // The measurement has to come first, because the finder compares its histogram;
                // Starts also fills in r.change.
                r.measure = p.Measure(r.area);
                if (finder.Starts(n, r.measure.histogram, r.change)) {
                    ++scene;
                    sceneFirst = n;
                    r.sceneStart = true;
                    // Picture 0 opens a scene but is no cut. When cropping, the summary takes its
                    // cuts from the scene list instead.
                    if (n > 0 && opt.summary) {
                        cuts.push_back(n);
                    }
                }
            }
            r.scene = scene;
            r.sceneFirst = sceneFirst;
            // Both pushes read the record and so must precede the move into the queue. The start
            // flag marks where a new scene begins, to keep the averages within a scene.
            averages.Push(r.measure.average, r.sceneStart);
            maxima.Push(r.measure.maximum, r.sceneStart);
            pending.push_back(std::move(r));
            writeFinal();
            return true;
        });
    if (crop && pictures != count) {
        throw Error(opt.input + ": the second reading of the file gives other pictures");
    }
    count = pictures;
    // In a single-pass run the number of pictures is known only now, after frames have gone to the
    // writer. The error still comes before writer.Finish().
    if (!crop && !cutList.empty() && cutList.back() >= count) {
        throw Error(
            CutCountError(opt, *std::lower_bound(cutList.begin(), cutList.end(), count), count));
    }
    // Ends the input of both smoothers, after which the last pictures can be written. This has to
    // happen before the closing bracket.
    averages.Finish();
    maxima.Finish();
    writeFinal();
    progress.Clear();
    if (array) {
        // Goes straight to the writer, since put would add a separator. With no frames the opening
        // bracket was never written, so the whole array is written here.
        writer.Put(written == 0 ? "[]\n" : "\n]\n");
    }
    writer.Finish();

    if (opt.summary) {
        if (crop) {
            // Starts at 1 because the first scene begins with the clip, not with a cut. That keeps
            // the scene count below at the number of cuts plus one.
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
        const DecodeTiming& timing = pass.timing();
        // Turns a total in seconds into milliseconds per picture: for 500 pictures the factor is
        // 2, so 12.5 s become 25 ms.
        const double per = 1000.0 / static_cast<double>(timing.pictures);
        // The processor time covers measuring as well, so that share is taken off; the limit at 0
        // keeps a small timing mismatch from printing as negative.
        const double decodeCpu = std::max(timing.cpu - timing.statsCpu, 0.0);
        char line[320];
        std::snprintf(line, sizeof line,
                      "analyze: per picture: decoding %.2f ms of processor time (%.2f ms waited "
                      "for), statistics %.3f ms of processor time (%.1f%% of decoding) on %d "
                      "thread(s), %.3f ms waited for\n",
                      decodeCpu * per, timing.decodeWall * per, timing.statsCpu * per,
                      decodeCpu > 0 ? 100.0 * timing.statsCpu / decodeCpu : 0.0,
                      pass.measureThreads(), timing.statsWall * per);
        std::cerr << line;
    }
}

}  // namespace

void AddAnalyzeCommand(CLI::App& app) {
    // Shared with the callback, because the parser fills the options and runs the callback after
    // this function has returned.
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
        ->check(PeakNits());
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
    cmd->add_option(
           "--measure-threads", opt->measureThreads,
           "Threads that measure each picture; 0: one per processor it may run on, at most 8")
        ->check(CLI::Range(0, 64))
        ->capture_default_str();
    cmd->add_option("--saturation-gain", opt->saturationGains,
                    "Turn saturation mapping on with these gains (1 to 7 values 0..255, comma "
                    "separated; 128 keeps saturation), the same for every picture")
        ->delimiter(',')
        ->expected(1, 7)
        ->check(CLI::Range(0, 255));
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
