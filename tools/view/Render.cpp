#include "view/Render.h"

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/Progress.h"
#include "base/common.h"
#include "base/output.h"
#include "frames/frame.h"
#include "frames/runner.h"
#include "stream/Clip.h"
#include "stream/DecodePass.h"
#include "stream/Extract.h"
#include "stream/FrameWriter.h"
#include "stream/ImageEncoder.h"
#include "stream/OutputFile.h"
#include "stream/RgbConverter.h"
#include "tavrel/display.h"
#include "tavrel/hdmd.h"
#include "view/BitmapFont.h"

namespace tool {
namespace {

static_assert(TAVREL_DISPLAY_REGISTER_BYTES == sizeof(hdmd::HdrRegister),
              "the display model reads the register block");

// ---------------------------------------------------------------------------------------------
// The frames that go with the pictures, read on a thread of their own (extracting metadata is
// much faster than decoding) into a short queue.

class FrameFeed {
  public:
    using Produce = std::function<void(const std::function<bool(Json&&)>& sink)>;

    explicit FrameFeed(Produce produce) : thread_([this, produce]() { Work(produce); }) {}
    ~FrameFeed() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    FrameFeed(const FrameFeed&) = delete;
    FrameFeed& operator=(const FrameFeed&) = delete;

    // The next frame; false after the last. Rethrows what stopped the reader.
    bool Next(Json& frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || ended_; });
        if (queue_.empty()) {
            if (error_) {
                std::rethrow_exception(error_);
            }
            return false;
        }
        frame = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
        return true;
    }

    // The number of frames, once all are read (else -1).
    int64_t total() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_ && !error_ ? produced_ : -1;
    }

  private:
    static constexpr size_t kDepth = 64;

    void Work(const Produce& produce) {
        try {
            produce([this](Json&& f) {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return queue_.size() < kDepth || stop_; });
                if (stop_) {
                    return false;
                }
                queue_.push_back(std::move(f));
                ++produced_;
                changed_.notify_all();
                return true;
            });
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Json> queue_;
    int64_t produced_ = 0;
    bool ended_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // last: starts once the members above exist
};

// ---------------------------------------------------------------------------------------------
// Worker threads taking tasks from one queue.

class TaskQueue {
  public:
    using Task = std::function<void(int worker)>;

    explicit TaskQueue(int workers) {
        for (int i = 0; i < workers; ++i) {
            threads_.emplace_back([this, i]() { Work(i); });
        }
    }
    ~TaskQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    int size() const { return static_cast<int>(threads_.size()); }

    void Push(Task task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

  private:
    void Work(int worker) {
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task(worker);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

int Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (n <= 0) {
        n = static_cast<int>(std::thread::hardware_concurrency());
    }
    return std::max(1, n);
}

// ---------------------------------------------------------------------------------------------
// Register blocks and their prepared tables.

// A register block's prepared tables, and the lowest grey (R' = G' = B') 10-bit code the panel
// shows at its maximum: above it the screen clips, as distinct levels all give 4095; at it
// (where a tone curve takes the content's peak) it does not. 1024 when no grey reaches it.
struct Prepared {
    TavrelDisplayTables* tables = nullptr;
    int fullCode = 1024;
    ~Prepared() { tavrel_display_tables_free(tables); }
};
using Tables = std::shared_ptr<const Prepared>;

// `signal` is TAVREL_DISPLAY_SIGNAL_HLG for the frames of HLG content, whose saturation gains are
// read at the light the gain tables show the pixel as.
Tables Prepare(const hdmd::HdrRegister& reg, int signal, const std::string& what) {
    auto p = std::make_shared<Prepared>();
    p->tables = tavrel_display_tables_new();
    if (p->tables == nullptr) {
        throw Error(what + ": out of memory");
    }
    if (tavrel_display_prepare_signal(p->tables, &reg, sizeof reg, signal) < 0) {
        throw Error(what + ": the display model refuses the register block");
    }
    std::vector<uint16_t> greys(1024 * 3);
    std::vector<uint16_t> panel(greys.size());
    for (size_t c = 0; c < greys.size(); ++c) {
        greys[c] = static_cast<uint16_t>(c / 3);
    }
    if (tavrel_display_render(p->tables, greys.data(), greys.size(), panel.data(), panel.size(),
                              1024, 1) < 0) {
        throw Error(what + ": the display model refuses the register block");
    }
    for (int c = 0; c < 1024; ++c) {
        const uint16_t* d = &panel[static_cast<size_t>(c) * 3];
        if (std::max(d[0], std::max(d[1], d[2])) >= 4095) {
            p->fullCode = c;
            break;
        }
    }
    return p;
}

// The tables of the last block, prepared again only when the block or the signal changes (as the
// engine keeps its tables from frame to frame).
class TablesCache {
  public:
    Tables Get(const hdmd::HdrRegister& reg, int signal, const std::string& what) {
        if (!tables_ || signal != signal_ || std::memcmp(&reg, &last_, sizeof reg) != 0) {
            tables_ = Prepare(reg, signal, what);
            last_ = reg;
            signal_ = signal;
        }
        return tables_;
    }

  private:
    hdmd::HdrRegister last_{};
    int signal_ = TAVREL_DISPLAY_SIGNAL_PQ;
    Tables tables_;
};

// The same screen without tone mapping: unit luma gains and unit saturation, so the signal's light
// goes to the panel as it is and clips at the screen's peak.
hdmd::HdrRegister PlainRegister(const hdmd::HdrRegister& reg) {
    hdmd::HdrRegister plain = reg;
    std::fill(std::begin(plain.lumaLutFine), std::end(plain.lumaLutFine), uint16_t{1024});
    std::fill(std::begin(plain.lumaLutCoarse), std::end(plain.lumaLutCoarse), uint16_t{1024});
    std::fill(std::begin(plain.satLut), std::end(plain.satLut), uint16_t{1024});
    return plain;
}

// ---------------------------------------------------------------------------------------------
// Panel codes to what is shown and written.

double PqInverse(double nits) {
    const double m1 = 2610.0 / 16384;
    const double m2 = 2523.0 / 4096 * 128;
    const double c1 = 3424.0 / 4096;
    const double c2 = 2413.0 / 4096 * 32;
    const double c3 = 2392.0 / 4096 * 32;
    const double y = std::pow(std::min(std::max(nits / 10000, 0.0), 1.0), m1);
    return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

double PqNits(double code) {
    const double m1 = 2610.0 / 16384;
    const double m2 = 2523.0 / 4096 * 128;
    const double c1 = 3424.0 / 4096;
    const double c2 = 2413.0 / 4096 * 32;
    const double c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(std::min(std::max(code, 0.0), 1.0), 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// Scene light of an HLG signal 0..1.
double HlgLinear(double e) {
    const double a = 0.17883277;
    const double b = 1 - 4 * a;
    const double c = 0.5 - a * std::log(4 * a);
    return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

constexpr int kLinearIndex = 65535;  // linear light 0..1 as an index of the encoding tables

struct PanelTables {
    float linear[4096];          // (D / 4095)^2.2: light relative to the screen's peak
    uint16_t pq[4096];           // 16-bit PQ code of that light in nits
    std::vector<uint8_t> srgb;   // 8-bit sRGB code of linear light i / 65535
    std::vector<uint8_t> bt709;  // 8-bit BT.709 code (the inverse of BT.1886's gamma 2.4)

    explicit PanelTables(double peak) : srgb(kLinearIndex + 1), bt709(kLinearIndex + 1) {
        for (int d = 0; d < 4096; ++d) {
            const double l = std::pow(d / 4095.0, 2.2);
            linear[d] = static_cast<float>(l);
            pq[d] = static_cast<uint16_t>(std::lround(PqInverse(l * peak) * 65535));
        }
        for (int i = 0; i <= kLinearIndex; ++i) {
            const double l = static_cast<double>(i) / kLinearIndex;
            const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            srgb[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lround(255 * s));
            bt709[static_cast<size_t>(i)] =
                static_cast<uint8_t>(std::lround(255 * std::pow(l, 1 / 2.4)));
        }
    }
};

// BT.2020 to BT.709 primaries, linear light.
constexpr float kTo709[3][3] = {
    {1.6605f, -0.5876f, -0.0728f}, {-0.1246f, 1.1329f, -0.0083f}, {-0.0182f, -0.1006f, 1.1187f}};

inline double Luminance(const float* linear, const uint16_t* d) {
    return 0.2627 * linear[d[0]] + 0.6780 * linear[d[1]] + 0.0593 * linear[d[2]];
}

// The panel code that shows the 8-bit sRGB colour `rgb` (for drawing into panel codes).
void PanelColour(const uint8_t rgb[3], uint16_t d[3]) {
    double lin709[3];
    for (int c = 0; c < 3; ++c) {
        const double s = rgb[c] / 255.0;
        lin709[c] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    }
    // BT.709 to BT.2020 primaries.
    const double m[3][3] = {
        {0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
    for (int c = 0; c < 3; ++c) {
        const double l = m[c][0] * lin709[0] + m[c][1] * lin709[1] + m[c][2] * lin709[2];
        d[c] = static_cast<uint16_t>(
            std::lround(4095 * std::pow(std::min(std::max(l, 0.0), 1.0), 1 / 2.2)));
    }
}

// The false-colour scale: output luminance in bands of nits, and the colour of clipped pixels.
struct ColourBand {
    double from;  // nits
    const char* label;
    uint8_t rgb[3];
};
constexpr ColourBand kBands[] = {
    {0, "<1", {0, 0, 96}},
    {1, "1-10", {0, 40, 255}},
    {10, "10-50", {0, 170, 255}},
    {50, "50-100", {0, 190, 60}},
    {100, "100-203", {170, 230, 0}},
    {203, "203-400", {255, 240, 0}},
    {400, "400-1000", {255, 140, 0}},
    {1000, ">1000", {230, 0, 0}},
};
constexpr int kBandCount = sizeof kBands / sizeof kBands[0];
constexpr uint8_t kClippedRgb[3] = {255, 0, 255};

// ---------------------------------------------------------------------------------------------
// Pictures in flight.

struct BandStats {
    double maxNits = 0;
    double sumNits = 0;
    uint64_t clipped = 0;
    uint64_t darkened = 0;
    uint64_t count = 0;
};

// One half of the output: which tables, on which screen, and its label.
struct Half {
    Tables tables;
    double peak = 0;
    std::string label;
};

struct Job {
    int64_t index = 0;
    double pts = 0;
    Picture picture;
    std::shared_ptr<const void> keep;  // the decoder's buffers behind `picture`
    std::shared_ptr<const RgbConverter> converter;
    std::shared_ptr<const std::vector<double>> signalNits;  // per 10-bit code
    std::vector<Half> halves;
    Tables plain;  // for the darkened share, when no half is plain
    hdmd::HdrRegister reg{};
    int canvasWidth = 0;
    std::vector<uint16_t> canvas;  // panel codes
    std::vector<uint8_t> rgb8;
    std::vector<uint16_t> rgb16;
    std::string encoded;
    std::vector<BandStats> bands;
    BandStats total;
    int bandRows = 0;
    std::atomic<int> left{0};
    bool done = false;  // under the renderer's mutex
    std::mutex errorMutex;
    std::exception_ptr error;
};

struct Scratch {
    std::vector<uint16_t> src;
    std::vector<uint16_t> panel;  // the band's panel codes, when the output is not rgb48
    std::vector<uint16_t> plain;
};

// Rows of a band: a band's R'G'B' (3840 x 16 x 6 bytes at 4K) stays in the worker's cache
// between the conversion and the model.
constexpr int kBandRows = 16;

class Renderer {
  public:
    explicit Renderer(const RenderOptions& opt)
        : opt_(opt),
          panel_(opt.peak),
          panel2_(opt.compare == CompareMode::kScreen ? opt.peak2 : opt.peak),
          workers_(opt.renderThreads > 0 ? opt.renderThreads : Processors()),
          scratch_(static_cast<size_t>(workers_)),
          queue_(workers_) {
        for (int b = 0; b < kBandCount; ++b) {
            PanelColour(kBands[b].rgb, bandCodes_[b]);
        }
        PanelColour(kClippedRgb, clippedCode_);
    }

    ~Renderer() {
        // Every task refers to a job in flight: wait for them before the jobs go.
        for (const auto& job : inFlight_) {
            Wait(*job);
        }
    }

    // Pictures in flight beyond the newest before the calling thread waits for the oldest: as
    // many as about 64 MB hold (a 4K clip's frame-threaded decoder holds some 450 MB more), at
    // most six. At least one where the output takes long to make (PNG encoding, a video
    // encoder), so that decoding the next picture overlaps it; raw panel codes go out as soon as
    // a picture is rendered, and while the calling thread waits for that the decoder's threads go
    // on with the pictures they hold, so there a picture larger than the budget is rendered
    // alone (at 4K, some 75 MB less).
    size_t Depth(const Job& job) const {
        const size_t samples =
            static_cast<size_t>(job.canvasWidth) * static_cast<size_t>(job.picture.height) * 3;
        // The decoder's picture, and the panel codes (rgb48) or the converted samples.
        size_t bytes =
            static_cast<size_t>(job.picture.width) * static_cast<size_t>(job.picture.height) * 3;
        bytes += samples *
                 (opt_.format == RenderFormat::kPng || opt_.format == RenderFormat::kVideo ? 1 : 2);
        const size_t least = opt_.format == RenderFormat::kRgb48 ? 0 : 1;
        return std::min<size_t>(6,
                                std::max<size_t>(least, (64u << 20) / std::max<size_t>(bytes, 1)));
    }

    // Starts the work on a picture; `emit` gets the finished pictures in order.
    void Submit(std::unique_ptr<Job> job, const std::function<void(Job&)>& emit) {
        Job& j = *job;
        const int height = j.picture.height;
        j.bandRows = kBandRows;
        const int bands = (height + j.bandRows - 1) / j.bandRows;
        j.bands.assign(static_cast<size_t>(bands), BandStats{});
        const size_t samples = static_cast<size_t>(j.canvasWidth) * static_cast<size_t>(height) * 3;
        if (opt_.format == RenderFormat::kRgb48) {
            Take(free16_, j.canvas, samples);
        }
        if (opt_.format == RenderFormat::kPng || opt_.format == RenderFormat::kVideo) {
            Take(free8_, j.rgb8, samples);
        } else if (opt_.format == RenderFormat::kPng16) {
            Take(free16_, j.rgb16, samples);
        }
        j.left = bands;
        const size_t depth = Depth(j);
        inFlight_.push_back(std::move(job));
        for (int b = 0; b < bands; ++b) {
            queue_.Push([this, &j, b](int worker) { RunBand(j, b, scratch_[worker]); });
        }
        while (!inFlight_.empty() && (inFlight_.size() > depth || Done(*inFlight_.front()))) {
            EmitFront(emit);
        }
    }

    void Drain(const std::function<void(Job&)>& emit) {
        while (!inFlight_.empty()) {
            EmitFront(emit);
        }
    }

  private:
    // Buffers of pictures already written are used again: a new one would be zeroed and mapped
    // page by page, a cost on the decoding thread as large as the rendering's.
    template <typename T>
    static void Take(std::vector<std::vector<T>>& pool, std::vector<T>& buffer, size_t size) {
        if (!pool.empty()) {
            buffer = std::move(pool.back());
            pool.pop_back();
        }
        buffer.resize(size);
    }
    template <typename T>
    static void Give(std::vector<std::vector<T>>& pool, std::vector<T>& buffer) {
        if (!buffer.empty() && pool.size() < 8) {
            pool.push_back(std::move(buffer));
        }
        buffer = std::vector<T>();
    }

    bool Done(const Job& j) {
        std::lock_guard<std::mutex> lock(mutex_);
        return j.done;
    }

    void Wait(const Job& j) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return j.done; });
    }

    void EmitFront(const std::function<void(Job&)>& emit) {
        Job& j = *inFlight_.front();
        Wait(j);
        if (j.error) {
            std::rethrow_exception(j.error);
        }
        emit(j);
        Give(free16_, j.canvas);
        Give(free16_, j.rgb16);
        Give(free8_, j.rgb8);
        inFlight_.pop_front();
    }

    void RunBand(Job& j, int band, Scratch& s) {
        try {
            Band(j, band, s);
        } catch (...) {
            std::lock_guard<std::mutex> lock(j.errorMutex);
            if (!j.error) {
                j.error = std::current_exception();
            }
        }
        if (--j.left == 0) {
            try {
                if (!j.error) {
                    Finish(j);
                }
            } catch (...) {
                j.error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            j.done = true;
            finished_.notify_all();
        }
    }

    void Render(const Tables& t, const uint16_t* src, size_t srcStride, uint16_t* dst,
                size_t dstStride, int width, int rows) const {
        if (tavrel_display_render(t->tables, src, srcStride, dst, dstStride,
                                  static_cast<size_t>(width), static_cast<size_t>(rows)) < 0) {
            throw Error(opt_.input + ": the display model refuses the picture");
        }
    }

    void Band(Job& j, int band, Scratch& s) {
        const Picture& p = j.picture;
        const int w = p.width;
        const int y0 = band * j.bandRows;
        const int y1 = std::min(p.height, y0 + j.bandRows);
        const int rows = y1 - y0;
        const size_t srcStride = static_cast<size_t>(w) * 3;
        const size_t stride = static_cast<size_t>(j.canvasWidth) * 3;
        s.src.resize(srcStride * static_cast<size_t>(rows));
        j.converter->Convert(p, y0, y1, s.src.data(), srcStride);
        // Panel codes go straight into the picture for rgb48; for the other outputs only the
        // band's rows are kept, until they are converted.
        uint16_t* base = nullptr;
        if (opt_.format == RenderFormat::kRgb48) {
            base = j.canvas.data() + static_cast<size_t>(y0) * stride;
        } else {
            s.panel.resize(stride * static_cast<size_t>(rows));
            base = s.panel.data();
        }
        for (size_t h = 0; h < j.halves.size(); ++h) {
            Render(j.halves[h].tables, s.src.data(), srcStride, base + h * srcStride, stride, w,
                   rows);
        }
        const bool stats = !opt_.stats.empty();
        const uint16_t* plain = nullptr;
        size_t plainStride = 0;
        if (stats) {
            if (opt_.compare == CompareMode::kPlain) {
                plain = base + srcStride;
                plainStride = stride;
            } else {
                s.plain.resize(s.src.size());
                Render(j.plain, s.src.data(), srcStride, s.plain.data(), srcStride, w, rows);
                plain = s.plain.data();
                plainStride = srcStride;
            }
        }
        const std::vector<double>& signal = *j.signalNits;
        // A pixel the screen clips: the panel at its maximum for a signal above the screen's peak
        // and above the lowest level the panel shows at its maximum.
        const auto clipped = [&](const uint16_t* d, const uint16_t* in, const Half& half) {
            const uint16_t level = std::max(in[0], std::max(in[1], in[2]));
            return std::max(d[0], std::max(d[1], d[2])) >= 4095 && signal[level] > half.peak &&
                   level > half.tables->fullCode;
        };
        if (stats) {
            BandStats& b = j.bands[static_cast<size_t>(band)];
            const float* lin = panel_.linear;
            for (int r = 0; r < rows; ++r) {
                const uint16_t* d = base + static_cast<size_t>(r) * stride;
                const uint16_t* q = plain + static_cast<size_t>(r) * plainStride;
                const uint16_t* in = s.src.data() + static_cast<size_t>(r) * srcStride;
                for (int x = 0; x < w; ++x) {
                    const double l = Luminance(lin, d + 3 * x);
                    b.maxNits = std::max(b.maxNits, l);
                    b.sumNits += l;
                    b.clipped += clipped(d + 3 * x, in + 3 * x, j.halves[0]) ? 1 : 0;
                    b.darkened += l < 0.5 * Luminance(lin, q + 3 * x) ? 1 : 0;
                }
            }
            b.maxNits *= opt_.peak;
            b.sumNits *= opt_.peak;
            b.count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(w);
        }
        if (opt_.falseColor) {
            for (size_t h = 0; h < j.halves.size(); ++h) {
                const Half& half = j.halves[h];
                const double peak = half.peak;
                const float* lin = (h == 0 ? panel_ : panel2_).linear;
                for (int r = 0; r < rows; ++r) {
                    uint16_t* d = base + static_cast<size_t>(r) * stride + h * srcStride;
                    const uint16_t* in = s.src.data() + static_cast<size_t>(r) * srcStride;
                    for (int x = 0; x < w; ++x) {
                        uint16_t* px = d + 3 * x;
                        const uint16_t* code = clippedCode_;
                        if (!clipped(px, in + 3 * x, half)) {
                            const double nits = peak * Luminance(lin, px);
                            int k = kBandCount - 1;
                            while (k > 0 && nits < kBands[k].from) {
                                --k;
                            }
                            code = bandCodes_[k];
                        }
                        px[0] = code[0];
                        px[1] = code[1];
                        px[2] = code[2];
                    }
                }
            }
        }
        Overlay(j, base, y0, y1);
        Output(j, base, y0, y1);
    }

    // The labels of --compare and the legend of --false-color, in the rows y0..y1-1.
    void Overlay(Job& j, uint16_t* base, int y0, int y1) const {
        const int w = j.picture.width;
        const int h = j.picture.height;
        const int scale = std::max(1, h / 270);
        const uint16_t white[3] = {3600, 3600, 3600};
        const uint16_t black[3] = {0, 0, 0};
        for (size_t k = 0; k < j.halves.size(); ++k) {
            Canvas<uint16_t> c{base + k * static_cast<size_t>(w) * 3,
                               static_cast<size_t>(j.canvasWidth) * 3,
                               w,
                               h,
                               y0,
                               y1};
            if (j.halves.size() > 1) {
                DrawText(c, 2 * scale, 2 * scale, j.halves[k].label, scale, white, black, scale);
            }
            if (opt_.falseColor) {
                Legend(c, w, h, scale);
            }
        }
    }

    void Legend(const Canvas<uint16_t>& c, int w, int h, int textScale) const {
        // The entries side by side along the bottom, a swatch and its range of nits each, at the
        // largest text size at which they fit on one line; a picture too narrow even for the
        // smallest size gets them on as many lines as they take.
        std::vector<std::string> labels;
        for (const ColourBand& b : kBands) {
            labels.emplace_back(b.label);
        }
        labels.emplace_back("CLIPPED");
        int scale = textScale;
        for (; scale > 1; --scale) {
            int width = TextWidth("NITS", scale) + 2 * scale;
            for (const std::string& l : labels) {
                width += TextHeight(scale) + scale + TextWidth(l, scale) + 3 * scale;
            }
            if (width <= w) {
                break;
            }
        }
        const int th = TextHeight(scale);
        const int lineHeight = th + 2 * scale;
        // Lines of entries: where each entry starts, its line, and each line's width.
        struct Place {
            int line, x;
        };
        std::vector<Place> places;
        std::vector<int> lineWidth{scale + TextWidth("NITS", scale) + 2 * scale};
        for (const std::string& l : labels) {
            const int entry = th + scale + TextWidth(l, scale) + 3 * scale;
            if (lineWidth.back() + entry > w && lineWidth.back() > scale) {
                lineWidth.push_back(scale);
            }
            places.push_back({static_cast<int>(lineWidth.size()) - 1, lineWidth.back()});
            lineWidth.back() += entry;
        }
        const int lines = static_cast<int>(lineWidth.size());
        const auto top = [&](int line) {
            return h - th - 2 * scale - (lines - 1 - line) * lineHeight;
        };
        const uint16_t white[3] = {3600, 3600, 3600};
        const uint16_t black[3] = {0, 0, 0};
        for (int line = 0; line < lines; ++line) {
            const int y = top(line) - scale;
            c.Fill(0, std::max(0, y), std::min(w, lineWidth[line]),
                   line + 1 == lines ? h : y + lineHeight, black);
        }
        DrawText<uint16_t>(c, scale, top(0), "NITS", scale, white, nullptr, 0);
        for (size_t i = 0; i < labels.size(); ++i) {
            const uint16_t* colour = i < kBandCount ? bandCodes_[i] : clippedCode_;
            const int y = top(places[i].line);
            int x = places[i].x;
            c.Fill(x, y, x + th, y + th, colour);
            x += th + scale;
            DrawText<uint16_t>(c, x, y, labels[i], scale, white, nullptr, 0);
        }
    }

    // Panel codes to the output's samples, rows y0..y1-1.
    void Output(Job& j, const uint16_t* band, int y0, int y1) const {
        const size_t stride = static_cast<size_t>(j.canvasWidth) * 3;
        const size_t from = static_cast<size_t>(y0) * stride;
        const size_t to = static_cast<size_t>(y1) * stride;
        if (opt_.format == RenderFormat::kPng16) {
            // Each half on its own screen.
            const size_t half = static_cast<size_t>(j.picture.width) * 3;
            for (size_t i = from; i < to; ++i) {
                const PanelTables& t = (i % stride) < half ? panel_ : panel2_;
                j.rgb16[i] = t.pq[band[i - from]];
            }
            return;
        }
        if (opt_.format != RenderFormat::kPng && opt_.format != RenderFormat::kVideo) {
            return;
        }
        const std::vector<uint8_t>& encode =
            opt_.format == RenderFormat::kPng ? panel_.srgb : panel_.bt709;
        const float* lin = panel_.linear;
        for (size_t i = from; i < to; i += 3) {
            const float r = lin[band[i - from]];
            const float g = lin[band[i - from + 1]];
            const float b = lin[band[i - from + 2]];
            for (int c = 0; c < 3; ++c) {
                const float v = kTo709[c][0] * r + kTo709[c][1] * g + kTo709[c][2] * b;
                const float clamped = std::min(std::max(v, 0.0f), 1.0f);
                j.rgb8[i + static_cast<size_t>(c)] =
                    encode[static_cast<size_t>(clamped * kLinearIndex + 0.5f)];
            }
        }
    }

    void Finish(Job& j) {
        // Every band is converted: the decoder's picture is no longer needed.
        j.keep.reset();
        for (const BandStats& b : j.bands) {
            j.total.maxNits = std::max(j.total.maxNits, b.maxNits);
            j.total.sumNits += b.sumNits;
            j.total.clipped += b.clipped;
            j.total.darkened += b.darkened;
            j.total.count += b.count;
        }
        const std::string what = opt_.output + ": picture " + std::to_string(j.index);
        if (opt_.format == RenderFormat::kPng) {
            j.encoded = EncodePngSrgb(j.rgb8.data(), j.canvasWidth, j.picture.height, what);
        } else if (opt_.format == RenderFormat::kPng16) {
            j.encoded = EncodePngPq2020(j.rgb16.data(), j.canvasWidth, j.picture.height, what);
        }
    }

    const RenderOptions& opt_;
    PanelTables panel_;
    PanelTables panel2_;  // of the second half's screen
    uint16_t bandCodes_[kBandCount][3];
    uint16_t clippedCode_[3];
    int workers_;
    std::vector<Scratch> scratch_;
    std::deque<std::unique_ptr<Job>> inFlight_;
    std::vector<std::vector<uint16_t>> free16_;  // used on the calling thread only
    std::vector<std::vector<uint8_t>> free8_;
    std::mutex mutex_;
    std::condition_variable finished_;
    TaskQueue queue_;  // last: its threads end before anything they use goes
};

// ---------------------------------------------------------------------------------------------
// The outputs.

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string Number(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Per-picture statistics, CSV or JSON Lines.
class StatsWriter {
  public:
    explicit StatsWriter(const std::string& path)
        : json_(EndsWith(Lower(path), ".jsonl") || EndsWith(Lower(path), ".json")), writer_(path) {
        if (!json_) {
            writer_.Put(std::string(RenderStatsColumns()) + "\n");
        }
    }
    void Add(const Job& j, double peak) {
        const BandStats& t = j.total;
        const double n = static_cast<double>(std::max<uint64_t>(t.count, 1));
        const std::string pts = std::isfinite(j.pts) ? Number("%.6f", j.pts) : "";
        const std::string values[] = {
            std::to_string(j.index),
            pts,
            Number("%.4f", t.maxNits),
            Number("%.4f", t.sumNits / n),
            Number("%.6f", static_cast<double>(t.clipped) / n),
            Number("%.6f", static_cast<double>(t.darkened) / n),
            Number("%g", peak),
        };
        static const char* const kNames[] = {"index",          "pts",          "outMaxNits",
                                             "outAverageNits", "clippedShare", "darkenedShare",
                                             "screenPeakNits"};
        std::string line;
        for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
            if (json_) {
                line += std::string(i == 0 ? "{" : ",") + "\"" + kNames[i] +
                        "\":" + (values[i].empty() ? "null" : values[i]);
            } else {
                line += (i == 0 ? "" : ",") + values[i];
            }
        }
        writer_.Put(line + (json_ ? "}\n" : "\n"));
    }
    void Finish() { writer_.Finish(); }

  private:
    bool json_;
    FrameWriter writer_;
};

// A PNG per picture in a folder, or one PNG file.
class PngOutput {
  public:
    PngOutput(const std::string& path, bool single) : path_(path), single_(single) {
        if (single) {
            file_ = std::make_unique<OutputFile>(path);
            return;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                throw Error("cannot write " + path +
                            ": not a folder (several pictures go into a folder, one file each)");
            }
            dir_ = path;  // each file appears when complete
        } else {
            folder_ = std::make_unique<TemporaryFolder>(path);
            dir_ = folder_->path();
        }
    }
    ~PngOutput() = default;
    PngOutput(const PngOutput&) = delete;
    PngOutput& operator=(const PngOutput&) = delete;

    void Add(const Job& j) {
        if (single_) {
            Save(file_->temp(), j.encoded, path_);
            return;
        }
        char name[96];
        if (std::isfinite(j.pts)) {
            std::snprintf(name, sizeof name, "frame-%06lld-%.3fs.png",
                          static_cast<long long>(j.index), j.pts);
        } else {
            std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(j.index));
        }
        const std::string target = dir_ + "/" + name;
        OutputFile file(target);
        Save(file.temp(), j.encoded, path_ + "/" + name);
        file.Commit();
    }

    void Finish() {
        if (single_) {
            if (!file_ || !saved_) {
                throw Error("cannot write " + path_ + ": no picture was rendered");
            }
            file_->Commit();
        } else if (folder_) {
            // The folder is made with mode 0700; the finished one gets the usual mode.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::chmod(folder_->path().c_str(), 0777 & ~mask);
            if (const int err = folder_->RenameTo(path_); err != 0) {
                throw Error("cannot write " + path_ + ": " + std::strerror(err));
            }
            folder_.reset();
        }
    }

  private:
    void Save(const std::string& file, const std::string& data, const std::string& name) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) {
            throw Error("cannot write " + name + ": " + std::strerror(errno != 0 ? errno : EIO));
        }
        saved_ = true;
    }

    std::string path_;
    bool single_;
    std::unique_ptr<OutputFile> file_;
    std::string dir_;
    std::unique_ptr<TemporaryFolder> folder_;
    bool saved_ = false;
};

// ---------------------------------------------------------------------------------------------

// Light of a signal's 10-bit codes in nits: PQ directly; HLG as a grey of that level on the
// reference 1000-nit display (gamma 1.2).
std::shared_ptr<const std::vector<double>> SignalNits(Signal signal) {
    auto t = std::make_shared<std::vector<double>>(1024);
    for (int c = 0; c < 1024; ++c) {
        (*t)[static_cast<size_t>(c)] = signal == Signal::kHlg
                                           ? 1000 * std::pow(HlgLinear(c / 1023.0), 1.2)
                                           : PqNits(c / 1023.0);
    }
    return t;
}

bool IsHlgContent(const std::string& content) {
    return content == "hlg" || content == "cuva-hlg";
}

// Counts the frames of a frame file.
int64_t CountFrames(const std::string& path) {
    SourceOptions source;
    return static_cast<int64_t>(
        ReadFrames(path, source, [](Json&&, size_t, InputShape) { return true; }));
}

int64_t CountPictures(const std::string& path, ClipKind kind) {
    int64_t n = 0;
    ExtractFrames(path, kind, ExtractOptions{}, [&](Json&&) {
        ++n;
        return true;
    });
    return n;
}

std::string FrameLabel(int64_t index) {
    return "frame " + std::to_string(index);
}

}  // namespace

const char* RenderStatsColumns() {
    return "index,pts,outMaxNits,outAverageNits,clippedShare,darkenedShare,screenPeakNits";
}

void RenderClip(const RenderOptions& opt) {
    // Pictures' buffers are allocated and freed on many threads: mapped and unmapped each time,
    // rather than kept in each thread's heap, the memory stays that of the pictures in flight.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const ClipKind kind = DetectClip(opt.input);
    // Metadata of the pictures: the clip's own, or a frame file's.
    std::string framesFrom = opt.framesFrom;
    std::unique_ptr<TemporaryFile> spool;
    if (framesFrom == "-") {
        spool = std::make_unique<TemporaryFile>();
        spool->Copy(std::cin);
        framesFrom = spool->path();
    }
    const std::string framesName = opt.framesFrom;
    if (!framesFrom.empty()) {
        const int64_t frames = CountFrames(framesFrom);
        const int64_t pictures = CountPictures(opt.input, kind);
        if (frames != pictures) {
            throw Error(framesName + ": " + std::to_string(frames) + " frame(s), but " + opt.input +
                        " has " + std::to_string(pictures) + " picture(s)");
        }
    }
    FrameFeed feed([&](const std::function<bool(Json &&)>& sink) {
        if (!framesFrom.empty()) {
            SourceOptions source;
            source.peak = opt.peak;
            source.name = framesName;
            ReadFrames(framesFrom, source,
                       [&](Json&& f, size_t, InputShape) { return sink(std::move(f)); });
            return;
        }
        ExtractOptions extract;
        extract.peak = opt.peak;
        ExtractFrames(opt.input, kind, extract, [&](Json&& f) {
            if (!opt.transfer.empty()) {
                const bool cuva = f.contains("dynamic");
                const bool hlg = opt.transfer == "hlg";
                f["content"] = cuva ? (hlg ? "cuva-hlg" : "cuva-pq") : (hlg ? "hlg" : "hdr10");
            }
            return sink(std::move(f));
        });
    });

    LogCapture log(false);
    FrameRunner runner(log);
    std::unique_ptr<FrameRunner> second;
    if (opt.compare == CompareMode::kStatic || opt.compare == CompareMode::kScreen) {
        second = std::make_unique<FrameRunner>(log);
    }
    TablesCache mainTables, plainTables, secondTables;

    Renderer renderer(opt);
    Progress progress("render", "pictures");
    DecodePassOptions passOptions;
    passOptions.input = opt.input;
    // A frame-threaded decoder holds a picture and its references per thread, some 50 MB at 4K:
    // six keep a 4K clip's decoding fast and the whole run below 600 MB; raw panel codes, which
    // keep one picture in flight fewer, afford a seventh.
    const int decoderThreads = opt.format == RenderFormat::kRgb48 ? 7 : 6;
    passOptions.threads = opt.threads > 0 ? opt.threads : std::min(decoderThreads, Processors());
    passOptions.transfer = opt.transfer;
    DecodePass pass(passOptions, &progress);

    // The outputs, opened before the first picture so that a path that cannot be written fails
    // at once.
    std::unique_ptr<FrameWriter> raw;
    std::unique_ptr<PngOutput> png;
    std::unique_ptr<VideoWriter> video;
    std::unique_ptr<StatsWriter> stats;
    std::unique_ptr<FrameWriter> registers;
    if (opt.format == RenderFormat::kRgb48) {
        raw = std::make_unique<FrameWriter>(opt.output);
    } else if (opt.format != RenderFormat::kVideo) {
        png = std::make_unique<PngOutput>(opt.output, opt.single);
    }
    if (!opt.stats.empty()) {
        stats = std::make_unique<StatsWriter>(opt.stats);
    }
    if (!opt.registers.empty()) {
        registers = std::make_unique<FrameWriter>(opt.registers);
    }
    int64_t lastTicks = INT64_MIN;
    int videoWidth = 0;
    int videoHeight = 0;
    const auto emit = [&](Job& j) {
        if (raw) {
            raw->Put(j.canvas.data(), j.canvas.size() * sizeof(uint16_t));
        } else if (png) {
            png->Add(j);
        } else {
            const Rational tb = pass.timeBase();
            const Rational rate = pass.frameRate();
            const bool timed = tb.num > 0 && tb.den > 0 && std::isfinite(j.pts);
            if (!video) {
                videoWidth = j.canvasWidth;
                videoHeight = j.picture.height;
                video = std::make_unique<VideoWriter>(
                    opt.output, j.canvasWidth, j.picture.height, timed ? tb.num : 1,
                    timed ? tb.den : (rate.num > 0 ? rate.num : 25), rate.num, rate.den);
            }
            if (j.canvasWidth != videoWidth || j.picture.height != videoHeight) {
                throw Error(opt.input + ": " + FrameLabel(j.index) + " is " +
                            std::to_string(j.canvasWidth) + "x" + std::to_string(j.picture.height) +
                            ", the video started at " + std::to_string(videoWidth) + "x" +
                            std::to_string(videoHeight));
            }
            int64_t ticks = timed ? std::llround(j.pts * tb.den / tb.num) : j.index;
            if (lastTicks != INT64_MIN && ticks <= lastTicks) {
                ticks = lastTicks + 1;
            }
            lastTicks = ticks;
            video->Write(j.rgb8.data(), ticks);
        }
        if (stats) {
            stats->Add(j, opt.peak);
        }
        if (registers) {
            registers->Put(&j.reg, sizeof j.reg);
        }
    };

    std::shared_ptr<const RgbConverter> converter;
    std::shared_ptr<const std::vector<double>> signalNits;
    Conversion conversion;
    int64_t rendered = 0;
    const std::string peakText = FormatNumber("%g", opt.peak);
    const int64_t pictures = pass.Run("decoding and rendering", [&](const DecodedPicture& p) {
        const int64_t n = p.index();
        Json frame;
        if (!feed.Next(frame)) {
            throw Error(opt.input + ": the decoder gives more pictures than the stream's " +
                        std::to_string(n) + " access unit(s)");
        }
        // Every frame runs, as the engine's tables depend on the frames before.
        std::string content = frame.value("content", "");
        FrameInput f = ParseFrame(frame, static_cast<size_t>(n));
        const FrameResult r = runner.Run(f);
        if (r.status != 0) {
            throw Error((framesName.empty() ? opt.input : framesName) + ": " + FrameLabel(n) +
                        ": ProcessHdrAlgos refused the frame (result " + std::to_string(r.status) +
                        ")");
        }
        FrameResult r2;
        if (second) {
            Json other = frame;
            if (opt.compare == CompareMode::kStatic) {
                other["content"] = IsHlgContent(content) ? "hlg" : "hdr10";
                other.erase("dynamic");
            } else {
                other["screen"] = Json{{"peak", opt.peak2}};
            }
            FrameInput f2 = ParseFrame(other, static_cast<size_t>(n));
            r2 = second->Run(f2);
            if (r2.status != 0) {
                throw Error(opt.input + ": " + FrameLabel(n) +
                            ": ProcessHdrAlgos refused the frame of the second half (result " +
                            std::to_string(r2.status) + ")");
            }
        }
        if (opt.range.Past(static_cast<size_t>(n))) {
            return false;
        }
        if (!opt.range.Contains(static_cast<size_t>(n)) || (n - opt.range.first) % opt.every != 0) {
            return true;
        }
        if (!converter || conversion.bitDepth != p.conversion().bitDepth ||
            conversion.kr != p.conversion().kr || conversion.kb != p.conversion().kb ||
            conversion.fullRange != p.conversion().fullRange ||
            conversion.signal != p.conversion().signal) {
            conversion = p.conversion();
            converter = std::make_shared<RgbConverter>(conversion);
            signalNits = SignalNits(conversion.signal);
        }
        auto job = std::make_unique<Job>();
        job->index = n;
        job->pts = p.pts();
        job->picture = p.picture();
        job->keep = p.Keep();
        job->converter = converter;
        job->signalNits = signalNits;
        job->reg = r.reg;
        const std::string what = opt.input + ": " + FrameLabel(n);
        // Both halves show the same signal: the frame's content kind says which.
        const int signal =
            IsHlgContent(content) ? TAVREL_DISPLAY_SIGNAL_HLG : TAVREL_DISPLAY_SIGNAL_PQ;
        Half main{mainTables.Get(r.reg, signal, what), opt.peak,
                  "TONE MAPPED, " + peakText + " NITS"};
        job->halves.push_back(main);
        if (opt.compare == CompareMode::kPlain) {
            job->halves.push_back(Half{plainTables.Get(PlainRegister(r.reg), signal, what),
                                       opt.peak, "PLAIN, CLIPPED AT " + peakText + " NITS"});
        } else if (opt.compare == CompareMode::kStatic) {
            job->halves.push_back(
                Half{secondTables.Get(r2.reg, signal, what), opt.peak,
                     std::string(IsHlgContent(content) ? "STATIC HLG" : "STATIC HDR10") +
                         " TABLES, " + peakText + " NITS"});
        } else if (opt.compare == CompareMode::kScreen) {
            job->halves.push_back(Half{secondTables.Get(r2.reg, signal, what), opt.peak2,
                                       "TONE MAPPED, " + FormatNumber("%g", opt.peak2) + " NITS"});
        }
        if (stats && opt.compare != CompareMode::kPlain) {
            job->plain = plainTables.Get(PlainRegister(r.reg), signal, what);
        }
        job->canvasWidth = p.picture().width * static_cast<int>(job->halves.size());
        renderer.Submit(std::move(job), emit);
        ++rendered;
        return true;
    });
    renderer.Drain(emit);
    progress.Clear();
    if (rendered == 0) {
        const int64_t first = opt.range.first;
        throw Error(opt.input + ": " + FrameLabel(first) + " is past the end (" +
                    std::to_string(pictures) + " picture(s))");
    }
    if (!opt.range.Past(static_cast<size_t>(pictures))) {
        Json extra;
        if (feed.Next(extra)) {
            throw Error(opt.input +
                        ": the stream has more access units than the decoder gives "
                        "pictures (" +
                        std::to_string(pictures) + ")");
        }
    }
    if (raw) {
        raw->Finish();
    } else if (png) {
        png->Finish();
    } else if (video) {
        video->Finish();
    }
    if (stats) {
        stats->Finish();
    }
    if (registers) {
        registers->Finish();
    }
}

}  // namespace tool
