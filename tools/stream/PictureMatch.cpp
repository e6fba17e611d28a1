#include "stream/PictureMatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/WorkerPool.h"

namespace tool {
namespace {

// The samples a signature is measured from: at most this many columns and rows of the luma plane.
constexpr int kSampleColumns = 384;
constexpr int kSampleRows = 216;
// A row or column of the border is a bar when at most one sample in 50 is above this level (of
// 255; about 6 % of the signal's range), which leaves the ringing of a re-encode in the bar.
constexpr int kBarLevel = 16;
// A picture whose cells all lie within this many levels is flat.
constexpr int kFlatSpread = 2;

// The alignment's costs, in units of the signature distance (mean absolute difference, 0..255).
// A re-encode at a low bitrate and a downscale keep the distance of the right picture at a few
// levels; another picture is usually tens of levels away.
constexpr double kNoMatchCost = 10;  // per picture shown as one the source lacks
constexpr double kStepCost = 3;      // a repeated or skipped source picture within a run
constexpr double kJumpCost = 40;     // a cut: the next picture comes from elsewhere
// Candidates per edited picture: the closest by the 4x4 grid, then the closest of those by the
// whole signature; states kept per picture in the alignment.
constexpr int kCoarseCandidates = 64;
constexpr int kCandidates = 16;
constexpr int kBeam = 32;
// Confidence: how much closer the match is than the closest picture that is not its neighbour
// (more than kNeighbours pictures away), over this many levels.
constexpr int64_t kNeighbours = 2;
constexpr double kConfidenceScale = 6;
// The confidence written: the same against pictures more than kShifts away, and, nearer, against
// the whole path around the picture (kWindow pictures either side, within its stretch) moved by
// 1 to kShifts source pictures, whose mean distance must grow by kShiftScale levels for full
// confidence.
constexpr int64_t kShifts = 12;
constexpr int64_t kWindow = 4;
constexpr double kShiftScale = 1.0;
// Pictures re-placed between two confident matches may be this much further than the alignment's
// own choice.
constexpr double kPlacementSlack = 1.5;

struct Candidate {
    int32_t source;
    float distance;
};

// The candidates of every edited picture, kCandidates each (fewer for a short source), closest
// first.
struct CandidateTable {
    std::vector<Candidate> all;
    std::vector<uint8_t> counts;
    const Candidate* begin(size_t j) const { return &all[j * kCandidates]; }
    const Candidate* end(size_t j) const { return begin(j) + counts[j]; }
};

struct State {
    int32_t source;  // -1: a picture without a source
    int32_t last;    // for one without: the source of the last matched picture before it, or -1
    float cost;
    int32_t back;  // index of the state before it
};

int CoarseDistance(const uint8_t* a, const uint8_t* b) {
#if defined(__SSE2__)
    const __m128i d = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    return _mm_cvtsi128_si32(d) + _mm_extract_epi16(d, 4);
#else
    int s = 0;
    for (int i = 0; i < 16; ++i) {
        s += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    }
    return s;
#endif
}

// The closest source pictures of each edited picture, closest first.
CandidateTable FindCandidates(const std::vector<PictureSignature>& source,
                              const std::vector<PictureSignature>& edited, int threads) {
    CandidateTable out;
    out.all.resize(edited.size() * kCandidates);
    out.counts.resize(edited.size());
    const int chunk = 64;
    const int chunks = static_cast<int>((edited.size() + chunk - 1) / chunk);
    WorkerPool pool(std::max(1, threads));
    pool.Run(chunks, [&](int c) {
        std::vector<std::pair<int, int32_t>> heap;  // (coarse distance, source), largest on top
        std::vector<Candidate> list;
        for (size_t j = static_cast<size_t>(c) * chunk;
             j < std::min(edited.size(), static_cast<size_t>(c + 1) * chunk); ++j) {
            heap.clear();
            const uint8_t* e = edited[j].coarse;
            for (size_t s = 0; s < source.size(); ++s) {
                const int d = CoarseDistance(e, source[s].coarse);
                if (heap.size() < static_cast<size_t>(kCoarseCandidates)) {
                    heap.emplace_back(d, static_cast<int32_t>(s));
                    std::push_heap(heap.begin(), heap.end());
                } else if (d < heap.front().first) {
                    std::pop_heap(heap.begin(), heap.end());
                    heap.back() = {d, static_cast<int32_t>(s)};
                    std::push_heap(heap.begin(), heap.end());
                }
            }
            list.clear();
            for (const auto& h : heap) {
                list.push_back({h.second, static_cast<float>(SignatureDistance(
                                              edited[j], source[static_cast<size_t>(h.second)]))});
            }
            std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
                return a.distance < b.distance || (a.distance == b.distance && a.source < b.source);
            });
            if (list.size() > static_cast<size_t>(kCandidates)) {
                // Keep the farthest one considered: the confidence's bound when all the
                // candidates kept are neighbours of the match.
                list[kCandidates - 1] = list.back();
                list.resize(kCandidates);
                std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
                    return a.distance < b.distance;
                });
            }
            std::copy(list.begin(), list.end(),
                      out.all.begin() + static_cast<long>(j * kCandidates));
            out.counts[j] = static_cast<uint8_t>(list.size());
        }
    });
    return out;
}

// The alignment: the path through the candidates (and the pictures that continue the runs of the
// picture before) of least cost, where a picture costs its distance, or kNoMatchCost without a
// source, and a step from one picture to the next costs nothing when it goes to the next source
// picture, kStepCost when it repeats or skips one, kJumpCost elsewhere.
std::vector<int64_t> Align(const std::vector<PictureSignature>& source,
                           const std::vector<PictureSignature>& edited,
                           const CandidateTable& candidates) {
    const auto n = static_cast<int32_t>(source.size());
    // What the way back needs of each picture's states: their source and the state before them.
    std::vector<int32_t> pathSource(edited.size() * kBeam);
    std::vector<uint8_t> pathBack(edited.size() * kBeam);
    std::vector<State> before;
    std::vector<State> cur;
    std::vector<int32_t> sources;
    for (size_t j = 0; j < edited.size(); ++j) {
        std::swap(before, cur);
        cur.clear();
        const std::vector<State>* prev = j == 0 ? nullptr : &before;
        sources.clear();
        for (const Candidate* c = candidates.begin(j); c != candidates.end(j); ++c) {
            sources.push_back(c->source);
        }
        float bestPrev = std::numeric_limits<float>::infinity();
        int32_t bestPrevIndex = -1;
        float bestNone = std::numeric_limits<float>::infinity();
        int32_t bestNoneIndex = -1;
        if (prev != nullptr) {
            for (size_t p = 0; p < prev->size(); ++p) {
                const State& s = (*prev)[p];
                if (s.cost < bestPrev) {
                    bestPrev = s.cost;
                    bestPrevIndex = static_cast<int32_t>(p);
                }
                if (s.source < 0 && s.cost < bestNone) {
                    bestNone = s.cost;
                    bestNoneIndex = static_cast<int32_t>(p);
                }
                const int32_t base = s.source >= 0 ? s.source : s.last;
                if (base < 0) {
                    continue;
                }
                for (int32_t step : {0, 1, 2}) {
                    if (base + step < n && (s.source >= 0 || step == 1)) {
                        sources.push_back(base + step);
                    }
                }
            }
        }
        std::sort(sources.begin(), sources.end());
        sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
        // A flat picture (black, one colour) looks like any other such picture: it is matched
        // only where a run continues into it, never where a run would start.
        const bool flat = edited[j].flat;
        constexpr float kNever = std::numeric_limits<float>::infinity();
        for (const int32_t src : sources) {
            const double e = SignatureDistance(edited[j], source[static_cast<size_t>(src)]);
            State st{src, -1, static_cast<float>(e), -1};
            if (prev == nullptr) {
                if (flat) {
                    continue;
                }
            } else {
                float best = flat ? kNever : bestPrev + static_cast<float>(kJumpCost);
                int32_t back = bestPrevIndex;
                if (!flat && bestNoneIndex >= 0 && bestNone + kJumpCost / 2 < best) {
                    best = bestNone + static_cast<float>(kJumpCost / 2);
                    back = bestNoneIndex;
                }
                for (size_t p = 0; p < prev->size(); ++p) {
                    const State& s = (*prev)[p];
                    float c = kNever;
                    if (s.source >= 0) {
                        const int32_t step = src - s.source;
                        c = step == 1                  ? s.cost
                            : (step == 0 || step == 2) ? s.cost + static_cast<float>(kStepCost)
                                                       : c;
                    } else if (s.last >= 0 && src == s.last + 1) {
                        c = s.cost + static_cast<float>(kStepCost);
                    }
                    if (c < best) {
                        best = c;
                        back = static_cast<int32_t>(p);
                    }
                }
                if (best == kNever) {
                    continue;
                }
                st.cost += best;
                st.back = back;
            }
            cur.push_back(st);
        }
        // Pictures without a source, one state for each source picture the run may resume after.
        const auto noneStart = cur.size();
        if (prev == nullptr) {
            cur.push_back({-1, -1, static_cast<float>(kNoMatchCost), -1});
        } else {
            for (size_t p = 0; p < prev->size(); ++p) {
                const State& s = (*prev)[p];
                const int32_t last = s.source >= 0 ? s.source : s.last;
                const float c = s.cost + static_cast<float>(s.source >= 0 ? kJumpCost / 2 : 0) +
                                static_cast<float>(kNoMatchCost);
                auto it = std::find_if(cur.begin() + static_cast<long>(noneStart), cur.end(),
                                       [&](const State& x) { return x.last == last; });
                if (it == cur.end()) {
                    cur.push_back({-1, last, c, static_cast<int32_t>(p)});
                } else if (c < it->cost) {
                    it->cost = c;
                    it->back = static_cast<int32_t>(p);
                }
            }
        }
        if (cur.size() > static_cast<size_t>(kBeam)) {
            std::partial_sort(cur.begin(), cur.begin() + kBeam, cur.end(),
                              [](const State& a, const State& b) { return a.cost < b.cost; });
            cur.resize(kBeam);
        }
        for (size_t k = 0; k < cur.size(); ++k) {
            pathSource[j * kBeam + k] = cur[k].source;
            pathBack[j * kBeam + k] = static_cast<uint8_t>(std::max(0, cur[k].back));
        }
    }
    std::vector<int64_t> path(edited.size(), -1);
    if (edited.empty()) {
        return path;
    }
    auto at = static_cast<size_t>(
        std::min_element(cur.begin(), cur.end(),
                         [](const State& a, const State& b) { return a.cost < b.cost; }) -
        cur.begin());
    for (size_t j = edited.size(); j-- > 0;) {
        path[j] = pathSource[j * kBeam + at];
        at = pathBack[j * kBeam + at];
    }
    return path;
}

double Confidence(const CandidateTable& table, size_t j, int64_t src, double distance,
                  int64_t neighbours = kNeighbours) {
    const Candidate* first = table.begin(j);
    const Candidate* last = table.end(j);
    double other = first == last ? 255.0 : static_cast<double>((last - 1)->distance);
    for (const Candidate* it = first; it != last; ++it) {
        const Candidate& c = *it;
        if (std::llabs(c.source - src) > neighbours) {
            other = std::min(other, static_cast<double>(c.distance));
            break;
        }
    }
    return std::clamp((other - distance) / kConfidenceScale, 0.0, 1.0);
}

// Rounds a / b towards minus infinity (b > 0).
int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// A cadence source = floor((p * j + phase) / q) of the simplest rate p / q (q up to 120) that every
// anchor (confident match) of a stretch keeps, when the anchors span at least a second's worth of
// pictures (24).
bool FindCadence(const std::vector<PictureMatch>& m, const std::vector<int64_t>& anchors,
                 int64_t& p, int64_t& q, int64_t& phase) {
    const int64_t a0 = anchors.front();
    const int64_t a1 = anchors.back();
    if (a1 - a0 < 24) {
        return false;
    }
    const double rate =
        static_cast<double>(m[static_cast<size_t>(a1)].source - m[static_cast<size_t>(a0)].source) /
        static_cast<double>(a1 - a0);
    for (q = 1; q <= 120; ++q) {
        p = std::llround(rate * static_cast<double>(q));
        if (p <= 0) {
            continue;
        }
        // Each anchor bounds the phase: source * q <= p * j + phase < (source + 1) * q.
        int64_t lo = std::numeric_limits<int64_t>::min();
        int64_t hi = std::numeric_limits<int64_t>::max();
        for (const int64_t j : anchors) {
            const int64_t s = m[static_cast<size_t>(j)].source;
            lo = std::max(lo, s * q - p * j);
            hi = std::min(hi, s * q + q - p * j);
            if (lo >= hi) {
                break;
            }
        }
        if (lo < hi) {
            phase = lo + (hi - 1 - lo) / 2;
            return true;
        }
    }
    return false;
}

// The stretches of a path: pictures with a source, each step 0 to 2 source pictures.
std::vector<std::pair<int64_t, int64_t>> Stretches(const std::vector<PictureMatch>& m) {
    std::vector<std::pair<int64_t, int64_t>> out;
    const auto count = static_cast<int64_t>(m.size());
    int64_t begin = 0;
    while (begin < count) {
        if (m[static_cast<size_t>(begin)].source < 0) {
            ++begin;
            continue;
        }
        int64_t end = begin + 1;
        while (end < count && m[static_cast<size_t>(end)].source >= 0) {
            const int64_t step =
                m[static_cast<size_t>(end)].source - m[static_cast<size_t>(end - 1)].source;
            if (step < 0 || step > 2) {
                break;
            }
            ++end;
        }
        out.emplace_back(begin, end);
        begin = end;
    }
    return out;
}

void FinalConfidence(const std::vector<PictureSignature>& source,
                     const std::vector<PictureSignature>& edited, const CandidateTable& candidates,
                     std::vector<PictureMatch>& m) {
    const auto n = static_cast<int64_t>(source.size());
    for (const auto& [begin, end] : Stretches(m)) {
        for (int64_t j = begin; j < end; ++j) {
            PictureMatch& p = m[static_cast<size_t>(j)];
            const double far =
                Confidence(candidates, static_cast<size_t>(j), p.source, p.distance, kShifts);
            const int64_t w0 = std::max(begin, j - kWindow);
            const int64_t w1 = std::min(end, j + kWindow + 1);
            double own = 0;
            for (int64_t k = w0; k < w1; ++k) {
                own += m[static_cast<size_t>(k)].distance;
            }
            double nearest = std::numeric_limits<double>::infinity();
            for (int64_t shift = -kShifts; shift <= kShifts; ++shift) {
                if (shift == 0) {
                    continue;
                }
                double moved = 0;
                for (int64_t k = w0; k < w1; ++k) {
                    const int64_t s = m[static_cast<size_t>(k)].source + shift;
                    moved += s >= 0 && s < n ? SignatureDistance(edited[static_cast<size_t>(k)],
                                                                 source[static_cast<size_t>(s)])
                                             : 255.0;
                }
                nearest = std::min(nearest, moved);
            }
            const double near =
                std::clamp((nearest - own) / static_cast<double>(w1 - w0) / kShiftScale, 0.0, 1.0);
            p.confidence = std::min(far, near);
        }
    }
}

// Within a stretch of steps of 0 to 2 source pictures, the pictures that match no better than
// their neighbours in the source (a static scene, a fade) are placed evenly between the confident
// matches around them, and before the first or after the last at the stretch's own rate, unless
// that picture looks clearly worse.
void PlaceAmbiguous(const std::vector<PictureSignature>& source,
                    const std::vector<PictureSignature>& edited, std::vector<PictureMatch>& m) {
    const auto n = static_cast<int64_t>(source.size());
    auto tryPlace = [&](int64_t j, double exact) {
        const int64_t s = static_cast<int64_t>(std::llround(exact));
        if (s < 0 || s >= n || s == m[static_cast<size_t>(j)].source) {
            return;
        }
        const double d =
            SignatureDistance(edited[static_cast<size_t>(j)], source[static_cast<size_t>(s)]);
        if (d <= m[static_cast<size_t>(j)].distance + kPlacementSlack) {
            m[static_cast<size_t>(j)].source = s;
            m[static_cast<size_t>(j)].distance = d;
        }
    };
    // Placing moves pictures only within their own stretch, so the stretches found before stay.
    for (const auto& [begin, end] : Stretches(m)) {
        std::vector<int64_t> anchors;
        for (int64_t j = begin; j < end; ++j) {
            if (m[static_cast<size_t>(j)].confidence >= kLowConfidence) {
                anchors.push_back(j);
            }
        }
        if (!anchors.empty()) {
            const int64_t a0 = anchors.front();
            const int64_t a1 = anchors.back();
            int64_t p = 0;
            int64_t q = 0;
            int64_t phase = 0;
            if (FindCadence(m, anchors, p, q, phase)) {
                // A regular cadence (one rate, a dropped or repeated picture every so often)
                // that every confident match keeps: the others follow it.
                for (int64_t j = begin; j < end; ++j) {
                    if (m[static_cast<size_t>(j)].confidence < kLowConfidence) {
                        tryPlace(j, static_cast<double>(FloorDiv(p * j + phase, q)));
                    }
                }
            } else {
                for (size_t k = 0; k + 1 < anchors.size(); ++k) {
                    const int64_t a = anchors[k];
                    const int64_t b = anchors[k + 1];
                    const auto sa = static_cast<double>(m[static_cast<size_t>(a)].source);
                    const auto sb = static_cast<double>(m[static_cast<size_t>(b)].source);
                    for (int64_t j = a + 1; j < b; ++j) {
                        tryPlace(j, sa + (sb - sa) * static_cast<double>(j - a) /
                                             static_cast<double>(b - a));
                    }
                }
                for (int64_t j = begin; j < a0; ++j) {
                    tryPlace(j, static_cast<double>(m[static_cast<size_t>(a0)].source - (a0 - j)));
                }
                for (int64_t j = a1 + 1; j < end; ++j) {
                    tryPlace(j, static_cast<double>(m[static_cast<size_t>(a1)].source + (j - a1)));
                }
            }
        }
    }
}

}  // namespace

PictureSignature MeasureSignature(const Picture& p, bool fullRange) {
    PictureSignature sig{};
    const int gw = std::max(1, std::min(p.width, kSampleColumns));
    const int gh = std::max(1, std::min(p.height, kSampleRows));
    thread_local std::vector<uint8_t> small;
    thread_local std::vector<int> columns;
    small.assign(static_cast<size_t>(gw) * static_cast<size_t>(gh), 0);
    columns.resize(static_cast<size_t>(gw));
    for (int x = 0; x < gw; ++x) {
        columns[static_cast<size_t>(x)] =
            static_cast<int>((2 * static_cast<int64_t>(x) + 1) * p.width / (2 * gw));
    }
    const int shift = std::max(0, p.bitDepth - 8);
    const int black = fullRange ? 0 : 16 << shift;
    const int white = fullRange ? (1 << p.bitDepth) - 1 : 235 << shift;
    const int scale = (255 << 16) / std::max(1, white - black);
    for (int y = 0; y < gh; ++y) {
        const int row = static_cast<int>((2 * static_cast<int64_t>(y) + 1) * p.height / (2 * gh));
        const uint8_t* line = p.plane[0] + static_cast<ptrdiff_t>(row) * p.stride[0];
        uint8_t* out = &small[static_cast<size_t>(y) * static_cast<size_t>(gw)];
        for (int x = 0; x < gw; ++x) {
            const int c = columns[static_cast<size_t>(x)];
            int v = p.bitDepth > 8 ? reinterpret_cast<const uint16_t*>(line)[c] : line[c];
            v = std::min(255, (std::max(0, v - black) * scale) >> 16);
            out[x] = static_cast<uint8_t>(v);
        }
    }
    auto at = [&](int x, int y) {
        return small[static_cast<size_t>(y) * static_cast<size_t>(gw) + static_cast<size_t>(x)];
    };
    auto rowDark = [&](int y, int x0, int x1) {
        int bright = 0;
        for (int x = x0; x < x1; ++x) {
            bright += at(x, y) > kBarLevel;
        }
        return bright * 50 <= x1 - x0;
    };
    auto columnDark = [&](int x, int y0, int y1) {
        int bright = 0;
        for (int y = y0; y < y1; ++y) {
            bright += at(x, y) > kBarLevel;
        }
        return bright * 50 <= y1 - y0;
    };
    int top = 0;
    int bottom = gh;
    while (top < bottom && rowDark(top, 0, gw)) {
        ++top;
    }
    while (bottom > top && rowDark(bottom - 1, 0, gw)) {
        --bottom;
    }
    int left = 0;
    int right = gw;
    while (left < right && columnDark(left, top, bottom)) {
        ++left;
    }
    while (right > left && columnDark(right - 1, top, bottom)) {
        --right;
    }
    // A dark picture has no bars to take off.
    if ((bottom - top) * 4 < gh || (right - left) * 4 < gw) {
        top = left = 0;
        bottom = gh;
        right = gw;
    }
    const int h = bottom - top;
    const int w = right - left;
    int lo = 255;
    int hi = 0;
    for (int cy = 0; cy < kSignatureGrid; ++cy) {
        const int y0 = top + cy * h / kSignatureGrid;
        const int y1 = std::max(y0 + 1, top + (cy + 1) * h / kSignatureGrid);
        for (int cx = 0; cx < kSignatureGrid; ++cx) {
            const int x0 = left + cx * w / kSignatureGrid;
            const int x1 = std::max(x0 + 1, left + (cx + 1) * w / kSignatureGrid);
            int64_t sum = 0;
            for (int y = y0; y < std::min(y1, gh); ++y) {
                for (int x = x0; x < std::min(x1, gw); ++x) {
                    sum += at(x, y);
                }
            }
            const int64_t cells =
                static_cast<int64_t>(std::min(y1, gh) - y0) * (std::min(x1, gw) - x0);
            const int v = static_cast<int>((sum + cells / 2) / std::max<int64_t>(1, cells));
            sig.cells[cy * kSignatureGrid + cx] = static_cast<uint8_t>(v);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    constexpr int kPool = kSignatureGrid / 4;
    for (int cy = 0; cy < 4; ++cy) {
        for (int cx = 0; cx < 4; ++cx) {
            int sum = 0;
            for (int y = 0; y < kPool; ++y) {
                for (int x = 0; x < kPool; ++x) {
                    sum += sig.cells[(cy * kPool + y) * kSignatureGrid + cx * kPool + x];
                }
            }
            sig.coarse[cy * 4 + cx] =
                static_cast<uint8_t>((sum + kPool * kPool / 2) / (kPool * kPool));
        }
    }
    sig.flat = hi - lo <= kFlatSpread;
    return sig;
}

double SignatureDistance(const PictureSignature& a, const PictureSignature& b) {
    int s = 0;
    for (int i = 0; i < kSignatureCells; ++i) {
        s += std::abs(static_cast<int>(a.cells[i]) - static_cast<int>(b.cells[i]));
    }
    return static_cast<double>(s) / kSignatureCells;
}

std::vector<PictureMatch> MatchPictures(const std::vector<PictureSignature>& source,
                                        const std::vector<PictureSignature>& edited, int threads) {
    std::vector<PictureMatch> m(edited.size());
    if (source.empty() || edited.empty()) {
        return m;
    }
    const CandidateTable candidates = FindCandidates(source, edited, threads);
    const std::vector<int64_t> path = Align(source, edited, candidates);
    for (size_t j = 0; j < edited.size(); ++j) {
        m[j].source = path[j];
        if (path[j] < 0) {
            const double nearest = candidates.counts[j] == 0
                                       ? 255.0
                                       : static_cast<double>(candidates.begin(j)->distance);
            m[j].confidence = std::clamp((nearest - kNoMatchCost) / kConfidenceScale, 0.0, 1.0);
            continue;
        }
        m[j].distance = SignatureDistance(edited[j], source[static_cast<size_t>(path[j])]);
        m[j].confidence = Confidence(candidates, j, path[j], m[j].distance);
    }
    PlaceAmbiguous(source, edited, m);
    FinalConfidence(source, edited, candidates, m);
    return m;
}

std::vector<MatchRun> MatchRuns(const std::vector<PictureMatch>& matches) {
    std::vector<MatchRun> runs;
    for (size_t j = 0; j < matches.size(); ++j) {
        const PictureMatch& p = matches[j];
        const bool low = p.confidence < kLowConfidence;
        if (!runs.empty()) {
            MatchRun& r = runs.back();
            const bool rlow = r.confidence < kLowConfidence;
            const bool continues =
                r.source < 0 ? p.source < 0
                             : p.source >= 0 && p.source == r.source + r.count && low == rlow;
            if (continues) {
                ++r.count;
                r.confidence = std::min(r.confidence, p.confidence);
                continue;
            }
        }
        runs.push_back({static_cast<int64_t>(j), 1, p.source, p.confidence});
    }
    return runs;
}

}  // namespace tool
