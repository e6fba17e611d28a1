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
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

std::vector<uint32_t> SmoothInScenes(const std::vector<uint32_t>& values,
                                     const std::vector<bool>& sceneStart, int window) {
    if (window <= 1) {
        return values;
    }
    const int64_t n = static_cast<int64_t>(values.size());
    std::vector<uint32_t> out(values.size());
    int64_t begin = 0;
    while (begin < n) {
        int64_t end = begin + 1;
        while (end < n && !sceneStart[end]) {
            ++end;
        }
        for (int64_t i = begin; i < end; ++i) {
            const int64_t lo = std::max(begin, i - (window - 1) / 2);
            const int64_t hi = std::min(end, i + window / 2 + 1);
            uint64_t sum = 0;
            for (int64_t k = lo; k < hi; ++k) {
                sum += values[k];
            }
            const uint64_t count = static_cast<uint64_t>(hi - lo);
            out[i] = static_cast<uint32_t>((2 * sum + count) / (2 * count));
        }
        begin = end;
    }
    return out;
}

}  // namespace tool
