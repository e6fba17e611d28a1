/*
 * Gives commands one stream of JSON frames, whether the path names a frame file, standard input or
 * a video clip. ProbeClip makes that choice for reading and counting alike; kNone means the input
 * is read as JSON. The statistics run sits on top of the same reader, so it handles clips and
 * frame files the same way.
 */
#include "cli/frame_input.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "stream/Extract.h"

namespace tool {

size_t ReadInputFrames(
    const std::string& path, const SourceOptions& options,
    const std::function<bool(Json&& frame, size_t index, InputShape shape)>& sink) {
    const ClipKind kind = path == "-" ? ClipKind::kNone : ProbeClip(path);
    if (kind == ClipKind::kNone) {
        return ReadFrames(path, options, sink);
    }
    // A clip: its frames as extract makes them, one at a time, with the screen peak given.
    ExtractOptions extract;
    extract.peak = options.peak;
    size_t count = 0;
    ExtractFrames(path, kind, extract, [&](Json&& frame) {
        // The index goes up as the frame is handed over, so a frame on which the sink returns
        // false still counts in the result.
        return sink(std::move(frame), count++, InputShape::kLines);
    });
    return count;
}

int64_t CountInputFrames(const std::string& path) {
    struct stat st {};
    // Anything but a regular file gives 0 before it is opened, as counting a pipe would use up
    // bytes the real read needs.
    if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    const ClipKind kind = ProbeClip(path);
    if (kind != ClipKind::kNone) {
        int64_t announced = 0;
        ExtractFramesCounted(path, kind, ExtractOptions{}, [&](Json&&, int64_t n) {
            announced = n;
            // One frame is enough to learn the announced number; with no frame at all it stays 0.
            return false;
        });
        return announced;
    }
    // JSON Lines: an object, a line break, another object; then one frame per line that is not
    // blank.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return 0;
    }
    std::vector<char> buf(1 << 20);
    int64_t lines = 0;
    bool checked = false;
    bool lineHasText = false;
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        if (!checked) {
            const char* p = buf.data();
            const char* end = p + n;
            while (p < end && std::strchr(" \t\r\n", *p) != nullptr) {
                ++p;
            }
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            while (nl != nullptr && nl + 1 < end && std::strchr(" \t\r\n", nl[1]) != nullptr) {
                ++nl;
            }
            // Judged on the first buffer only: "{..}\n\n{..}" passes, while "[", an object spread
            // over indented lines or a lone object gives 0.
            if (p == end || *p != '{' || nl == nullptr || nl + 1 >= end || nl[1] != '{') {
                std::fclose(f);
                return 0;
            }
            checked = true;
        }
        for (size_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n') {
                // lineHasText outlives the buffer, so a line split between two reads counts once.
                lines += lineHasText ? 1 : 0;
                lineHasText = false;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                lineHasText = true;
            }
        }
    }
    std::fclose(f);
    // A last line without a line break is still a frame.
    return lines + (lineHasText ? 1 : 0);
}

void RunInputStats(const std::string& path, const FrameRange& range, double peak,
                   StatsRunner& runner, const std::function<void(const FrameStats&)>& each) {
    SourceOptions source;
    source.peak = peak;
    ReadInputFrames(path, source, [&](Json&& doc, size_t index, InputShape) {
        if (range.Past(index)) {
            return false;
        }
        // Runs before the range test: for a range starting at 100, frames 0 to 99 feed the runner
        // but never reach `each`.
        const FrameStats s = runner.Run(doc, index);
        if (range.Contains(index)) {
            each(s);
        }
        return true;
    });
}

}  // namespace tool
