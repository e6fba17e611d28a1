#include "cli/pictures.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <set>

#include "base/common.h"
#include "base/output.h"
#include "cli/frame_input.h"
#include "view/Render.h"
#include "view/drawing.h"

namespace tool {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// "pq" or "hlg" as extract reads the clip's transfer (its first frame's content), so that a
// stream that does not say is read as extract reads it.
std::string Transfer(const std::string& clip) {
    std::string content;
    SourceOptions source;
    ReadInputFrames(clip, source, [&](Json&& frame, size_t, InputShape) {
        content = frame.value("content", "");
        return false;
    });
    return content == "cuva-hlg" || content == "hlg" ? "hlg" : "pq";
}

RenderOptions BaseOptions(const std::string& clip, double peak) {
    RenderOptions o;
    o.input = clip;
    o.peak = peak > 0 ? peak : 1000;  // the frame format's screen peak when none is given
    o.transfer = Transfer(clip);
    return o;
}

void Warn(const std::string& clip, const std::string& what, const Error& e) {
    std::cerr << "tavrel: warning: " << clip << ": " << what << ": " << OneLine(e.what()) << "\n";
}

// Width and height of a PNG from its header; 0 when it is not one.
void PngSize(const std::string& png, int& w, int& h) {
    auto be = [&](size_t at) {
        return static_cast<int>(
            static_cast<uint8_t>(png[at]) << 24 | static_cast<uint8_t>(png[at + 1]) << 16 |
            static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]));
    };
    w = h = 0;
    if (png.size() >= 24 && png.compare(12, 4, "IHDR") == 0) {
        w = be(16);
        h = be(20);
    }
}

// The picture at most `width` pixels wide (through rsvg-convert); as it is when it is narrower
// or when rsvg-convert is missing.
std::string Thumbnail(const std::string& png, int width) {
    int w = 0, h = 0;
    PngSize(png, w, h);
    if (w <= width || h <= 0) {
        return png;
    }
    const int th = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * width / w)));
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                            std::to_string(width) + "\" height=\"" + std::to_string(th) +
                            "\"><image width=\"" + std::to_string(width) + "\" height=\"" +
                            std::to_string(th) +
                            "\" preserveAspectRatio=\"none\" href=\"data:" + "image/png;base64," +
                            Base64(png) + "\"/></svg>";
    try {
        return SvgToPng(svg);
    } catch (const Error&) {
        return png;
    }
}

// Renders every `every`-th picture into a new folder under `base` and gives the PNG of each
// rendered picture index (read back, the files removed).
std::map<size_t, std::string> RenderEvery(RenderOptions o, size_t every, const std::string& folder,
                                          const std::set<size_t>& wanted, int width) {
    o.format = RenderFormat::kPng;
    o.single = false;
    o.output = folder;
    o.every = static_cast<int>(std::min<size_t>(every, 1u << 30));
    RenderClip(o);
    std::map<size_t, std::string> pictures;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            unsigned long long index = 0;
            const std::string name = e->d_name;
            if (std::sscanf(name.c_str(), "frame-%llu", &index) == 1) {
                const std::string path = folder + "/" + name;
                if (wanted.count(static_cast<size_t>(index)) > 0) {
                    const std::vector<uint8_t> bytes = ReadBytes(path);
                    pictures[static_cast<size_t>(index)] =
                        Thumbnail(std::string(bytes.begin(), bytes.end()), width);
                }
                std::remove(path.c_str());
            }
        }
        ::closedir(d);
    }
    ::rmdir(folder.c_str());
    return pictures;
}

}  // namespace

std::vector<double> MeasureClippedShares(const std::string& clip, double peak) {
    std::vector<double> shares;
    try {
        RenderOptions o = BaseOptions(clip, peak);
        TemporaryFile stats;
        o.format = RenderFormat::kRgb48;
        o.output = "/dev/null";
        o.stats = stats.path() + ".jsonl";
        struct Remove {
            std::string path;
            ~Remove() { std::remove(path.c_str()); }
        } remove{o.stats};
        RenderClip(o);
        const std::string text = ReadText(o.stats);
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = std::min(text.find('\n', at), text.size());
            const Json row = ParseJson(text.substr(at, end - at), o.stats);
            const size_t index = row.at("index").get<size_t>();
            if (index < (size_t{1} << 32)) {
                if (shares.size() <= index) {
                    shares.resize(index + 1, kNan);
                }
                shares[index] = row.at("clippedShare").get<double>();
            }
            at = end + 1;
        }
    } catch (const InputDamaged&) {
        throw;  // the run fails on it, with its one line
    } catch (const Error& e) {
        Warn(clip, "pixels not measured", e);
        shares.clear();
    }
    return shares;
}

std::vector<StripPicture> RenderStrip(const std::string& clip, double peak,
                                      const std::vector<size_t>& starts, size_t frames,
                                      size_t limit) {
    std::vector<StripPicture> strip;
    if (starts.empty() || frames == 0 || limit == 0) {
        return strip;
    }
    // Scenes chosen evenly when there are more than `limit`; two render passes (the pair, then
    // the false colour) of one picture in `every`, about one per chosen scene, so that the
    // strip costs two passes over the clip whatever its length.
    const size_t n = starts.size();
    const size_t take = std::min(n, limit);
    // One picture in `every`: the shortest chosen scene still holds one, and a pass renders at
    // most about kMaxRendered pictures.
    constexpr size_t kMaxRendered = 200;
    std::vector<size_t> chosen;
    size_t shortest = frames;
    for (size_t k = 0; k < take; ++k) {
        const size_t s = take == n ? k : k * (n - 1) / (take > 1 ? take - 1 : 1);
        chosen.push_back(s);
        const size_t end = s + 1 < n ? starts[s + 1] : starts.front() + frames;
        shortest = std::min(shortest, end - starts[s]);
    }
    const size_t every = std::max<size_t>({1, shortest, frames / kMaxRendered});
    // Each chosen scene's picture: the rendered one nearest its middle, inside it where one is.
    std::vector<size_t> frameOf;
    std::set<size_t> wanted;
    for (size_t s : chosen) {
        const size_t first = starts[s];
        const size_t end = s + 1 < n ? starts[s + 1] : starts.front() + frames;
        const size_t middle = first + (end - first) / 2;
        size_t m = (middle + every / 2) / every * every;
        if (m < first && m + every < end) {
            m += every;
        } else if (m >= end && m >= every && m - every >= first) {
            m -= every;
        }
        frameOf.push_back(m);
        wanted.insert(m);
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string name =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavrel-strip-XXXXXX";
    std::vector<char> dir(name.begin(), name.end());
    dir.push_back('\0');
    if (::mkdtemp(dir.data()) == nullptr) {
        std::cerr << "tavrel: warning: " << clip << ": no picture strip: no temporary folder\n";
        return strip;
    }
    struct RemoveDir {
        std::string path;
        ~RemoveDir() { ::rmdir(path.c_str()); }
    } removeDir{dir.data()};
    try {
        const RenderOptions base = BaseOptions(clip, peak);
        RenderOptions pair = base;
        pair.compare = CompareMode::kPlain;
        std::map<size_t, std::string> pairs =
            RenderEvery(pair, every, std::string(dir.data()) + "/pair", wanted, 320);
        RenderOptions marked = base;
        marked.falseColor = true;
        std::map<size_t, std::string> marks =
            RenderEvery(marked, every, std::string(dir.data()) + "/marked", wanted, 160);
        for (size_t k = 0; k < chosen.size(); ++k) {
            const size_t s = chosen[k];
            StripPicture p;
            p.first = starts[s];
            p.end = s + 1 < n ? starts[s + 1] : starts.front() + frames;
            p.frame = frameOf[k];
            if (pairs.count(p.frame) == 0 || marks.count(p.frame) == 0) {
                continue;  // past the pictures the clip has
            }
            p.pair = pairs[p.frame];
            p.marked = marks[p.frame];
            strip.push_back(std::move(p));
        }
    } catch (const Error& e) {
        Warn(clip, "no picture strip", e);
        strip.clear();
    }
    return strip;
}

}  // namespace tool
