/*
 * Runs a clip through a decoder and hands each picture to a callback, while adding up where the
 * time goes. Run resolves the colour conversion whenever the picture's description changes and
 * passes one reused view that points at its own locals and at the pass. A call to Measure on that
 * view comes back into the pass, which builds its statistics object only when one is needed for
 * the current conversion. Timing accumulates over several Runs, while counts and rates are those
 * of the latest.
 */
#include "stream/DecodePass.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "base/common.h"

namespace tool {
namespace {

constexpr int kMaxMeasureThreads = 8;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// User plus system time of the whole process, so a difference of two calls covers all its threads.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

PictureMeasure DecodedPicture::Measure(const Rect& area) const {
    return pass_->Measure(*picture_, area);
}

std::shared_ptr<const void> DecodedPicture::Keep() const {
    return decoder_->Keep();
}

DecodePass::DecodePass(DecodePassOptions options, Progress* progress)
    : opt_(std::move(options)), progress_(progress) {}

DecodePass::~DecodePass() = default;

int DecodePass::measureThreads() const {
    if (opt_.measureThreads > 0) {
        return opt_.measureThreads;
    }
    // The processors this process may run on (as taskset or a container's cpuset leave them).
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (n <= 0) {
        n = static_cast<int>(std::thread::hardware_concurrency());
    }
    // Both queries may give 0, hence the floor of 1; 64 processors are cut to 8.
    return std::max(1, std::min(n, kMaxMeasureThreads));
}

PictureMeasure DecodePass::Measure(const Picture& picture, const Rect& area) {
    if (!statsCurrent_) {
        // The old object takes its processor time with it, so that is banked before the
        // replacement.
        if (stats_) {
            timing_.statsCpu += stats_->cpuSeconds();
        }
        stats_ = std::make_unique<PictureStats>(conv_, measureThreads());
        statsCurrent_ = true;
    }
    const Clock::time_point t = Clock::now();
    PictureMeasure m = stats_->Measure(picture, area, opt_.sampleStep);
    statsSeconds_ += Seconds(t);
    return m;
}

int64_t DecodePass::Run(const std::string& stage,
                        const std::function<bool(const DecodedPicture&)>& onPicture) {
    const double cpuStart = CpuSeconds();
    PictureDecoder decoder(opt_.input, opt_.threads);
    expected_ = decoder.estimatedCount();
    timeBase_ = decoder.timeBase();
    frameRate_ = decoder.frameRate();
    estimated_ = expected_ > 0 && decoder.expectedCount() <= 0;
    if (progress_ != nullptr) {
        progress_->Stage(stage);
    }
    Picture pic;
    ColourDescription colour;
    int depth = 0;
    bool first = true;
    statsSeconds_ = 0;
    int64_t n = 0;
    DecodedPicture view;
    view.picture_ = &pic;
    view.conversion_ = &conv_;
    view.pass_ = this;
    view.decoder_ = &decoder;
    while (decoder.Next(pic)) {
        // `first` forces a conversion even when the first picture matches the default values of
        // `depth` and `colour`.
        if (first || depth != pic.bitDepth || colour.matrix != pic.colour.matrix ||
            colour.range != pic.colour.range || colour.transfer != pic.colour.transfer) {
            try {
                conv_ = ResolveConversion(pic, opt_.transfer);
            } catch (const Error& e) {
                throw Error(opt_.input + ": " + e.what());
            }
            // Only marks the statistics as stale; pictures that are never measured cost no
            // rebuild.
            statsCurrent_ = false;
            depth = pic.bitDepth;
            colour = pic.colour;
            first = false;
        }
        view.index_ = n;
        const bool more = onPicture(view);
        // Counted before the stop test, so the picture whose callback returned false is included
        // in the result.
        ++n;
        if (progress_ != nullptr) {
            progress_->Update(static_cast<uint64_t>(n), expected_, estimated_);
        }
        if (!more) {
            break;
        }
    }
    timing_.decodeWall += decoder.decodeSeconds();
    timing_.statsWall += statsSeconds_;
    if (stats_) {
        timing_.statsCpu += stats_->cpuSeconds();
        stats_.reset();
        statsCurrent_ = false;
    }
    timing_.cpu += CpuSeconds() - cpuStart;
    timing_.pictures += n;
    return n;
}

}  // namespace tool
