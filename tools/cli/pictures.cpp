#include "cli/pictures.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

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
    std::cerr << "tavrel: warning: " << clip << ": " << what << ": " << e.what() << "\n";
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

std::string RenderOne(RenderOptions o, size_t frame) {
    TemporaryFile file;
    o.format = RenderFormat::kPng;
    o.single = true;
    o.output = file.path();
    o.range.first = static_cast<long>(frame);
    o.range.last = static_cast<long>(frame) + 1;
    RenderClip(o);
    const std::vector<uint8_t> bytes = ReadBytes(file.path());
    return std::string(bytes.begin(), bytes.end());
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
    // Scenes chosen evenly when there are more than `limit`.
    const size_t n = starts.size();
    const size_t take = std::min(n, limit);
    try {
        const RenderOptions base = BaseOptions(clip, peak);
        for (size_t k = 0; k < take; ++k) {
            const size_t s = take == n ? k : k * (n - 1) / (take > 1 ? take - 1 : 1);
            StripPicture p;
            p.first = starts[s];
            p.end = s + 1 < n ? starts[s + 1] : starts.front() + frames;
            p.frame = p.first + (p.end - p.first) / 2;
            RenderOptions pair = base;
            pair.compare = CompareMode::kPlain;
            p.pair = Thumbnail(RenderOne(pair, p.frame), 320);
            RenderOptions marked = base;
            marked.falseColor = true;
            p.marked = Thumbnail(RenderOne(marked, p.frame), 160);
            strip.push_back(std::move(p));
        }
    } catch (const Error& e) {
        Warn(clip, "no picture strip", e);
        strip.clear();
    }
    return strip;
}

}  // namespace tool
