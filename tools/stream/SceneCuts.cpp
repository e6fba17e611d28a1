/*
 * Splits a picture sequence into scenes and smooths per-picture values without mixing scenes.
 * SceneFinder decides whether each picture starts a scene, either from a sorted cut list such as
 * ReadCutList returns or from HistogramChange against the previous picture. That answer suits the
 * startsScene argument of SceneSmoother::Push, which queues values until Pop can average a
 * complete window. Call Pop only while Ready holds, and Finish after the last Push so that the
 * final windows can close.
 */
#include "stream/SceneCuts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/common.h"

namespace tool {

double HistogramChange(const Histogram& a, const Histogram& b) {
    double na = 0;
    double nb = 0;
    for (int i = 0; i < kHistogramBins; ++i) {
        na += a[i];
        nb += b[i];
    }
    // Avoids dividing by zero: two empty histograms count as equal, one empty against one filled
    // as a full change.
    if (na == 0 || nb == 0) {
        return na == nb ? 0.0 : 1.0;
    }
    double d = 0;
    for (int i = 0; i < kHistogramBins; ++i) {
        d += std::fabs(a[i] / na - b[i] / nb);
    }
    return 0.5 * d;
}

std::vector<int64_t> ReadCutList(const std::string& path) {
    const std::string text = ReadText(path);
    std::vector<int64_t> cuts;
    size_t line = 1;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
        } else if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
            ++i;
        } else {
            size_t j = i;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
                ++j;
            }
            const bool ends =
                j == text.size() || std::string(" \t\r\n,#").find(text[j]) != std::string::npos;
            // The limit of 12 digits keeps strtoll within 64 bits. Signs and mixed tokens such as
            // "12a" are refused, while "12#note" passes as 12.
            if (j == i || !ends || j - i > 12) {
                size_t k = i;
                while (k < text.size() &&
                       std::string(" \t\r\n,#").find(text[k]) == std::string::npos) {
                    ++k;
                }
                throw Error(path + ", line " + std::to_string(line) + ": \"" +
                            text.substr(i, k - i) + "\" is not a picture index");
            }
            cuts.push_back(std::strtoll(text.c_str() + i, nullptr, 10));
            i = j;
        }
    }
    // SceneFinder walks the list with a forward-only cursor, so it needs ascending order.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

SceneSmoother::SceneSmoother(int window) : window_(window < 1 ? 1 : window) {}

void SceneSmoother::Push(uint32_t value, bool startsScene) {
    if (startsScene && count_ > 0) {
        // With nothing pending, the start must not be queued: WindowEnd would return next_ itself,
        // and Pop would divide by an empty window's zero count.
        if (count_ == next_) {
            begin_ = count_;  // every earlier picture is out already
        } else {
            starts_.push_back(count_);
        }
    }
    values_.push_back(value);
    ++count_;
}

void SceneSmoother::Finish() {
    finished_ = true;
}

// One past the last picture of i's window within its scene, or -1 while not yet known.
int64_t SceneSmoother::WindowEnd(int64_t i) const {
    // With a window of 5, picture 10 reaches up to 13 (exclusive), so picture 12 must have been
    // pushed, unless a scene start at 11 or 12 closes the window sooner.
    const int64_t reach = i + window_ / 2 + 1;
    const int64_t sceneEnd = !starts_.empty() ? starts_.front() : (finished_ ? count_ : -1);
    if (sceneEnd >= 0 && sceneEnd <= reach) {
        return sceneEnd;
    }
    return reach <= count_ ? reach : -1;
}

bool SceneSmoother::Ready() const {
    return next_ < count_ && WindowEnd(next_) >= 0;
}

uint32_t SceneSmoother::Pop() {
    const int64_t lo = std::max(begin_, next_ - (window_ - 1) / 2);
    const int64_t hi = WindowEnd(next_);
    uint64_t sum = 0;
    for (int64_t k = lo; k < hi; ++k) {
        sum += values_[static_cast<size_t>(k - first_)];
    }
    const uint64_t n = static_cast<uint64_t>(hi - lo);
    // Integer rounding with halves up: values 1 and 2 give (6 + 2) / 4 = 2.
    const uint32_t smoothed = static_cast<uint32_t>((2 * sum + n) / (2 * n));
    ++next_;
    if (!starts_.empty() && starts_.front() == next_) {
        begin_ = next_;
        starts_.pop_front();
    }
    // The next window starts at or after this one's first picture, and never before its scene.
    const int64_t keep = std::max(begin_, next_ - (window_ - 1) / 2);
    while (first_ < keep) {
        values_.pop_front();
        ++first_;
    }
    return smoothed;
}

bool SceneFinder::Starts(int64_t n, const Histogram& histogram, double& change) {
    change = 0;
    if (cuts_ != nullptr) {
        bool starts = n == 0;
        // Cuts below n are consumed too, so an index that was passed over cannot block later ones.
        while (next_ < cuts_->size() && (*cuts_)[next_] <= n) {
            starts = starts || (*cuts_)[next_] == n;
            ++next_;
        }
        return starts;
    }
    bool starts = true;
    if (n > 0) {
        change = HistogramChange(previous_, histogram);
        starts = change >= threshold_;
    }
    previous_ = histogram;
    return starts;
}

}  // namespace tool
