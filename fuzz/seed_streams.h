// Encoder of CUVA dynamic metadata bitstreams and a set of valid streams that together take every
// branch of the syntax. Used by the seed corpus generator and by the hostile-input test.
#ifndef TAVREL_FUZZ_SEED_STREAMS_H
#define TAVREL_FUZZ_SEED_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel_seed {

// Writes bit fields most significant bit first.
class BitWriter {
  public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0) {
                bytes_.push_back(0);
            }
            if ((value >> i) & 1u) {
                bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
            }
            ++count_;
        }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t bits() const { return count_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

struct Segment {
    uint32_t mode;  // 0..3; modes 0 and 2 carry `mb`
    uint32_t mb;
    uint32_t th1, th2, th3;
    uint32_t strength;
};

struct ParamSet {
    uint32_t target;  // targeted display peak, 12-bit PQ code
    bool base;        // base-curve parameters present
    uint32_t mp, mm, ma, mb, mn, k1, k2, k3, deltaMode, delta;
    std::vector<Segment> segments;  // 0 (flag 0), 1 or 2
};

struct Stream {
    std::string name;
    uint32_t startCode;
    uint32_t minRgb, avgRgb, varRgb, maxRgb;
    std::vector<ParamSet> sets;  // empty: tone_mapping_mode 0; else 1 or 2 sets
    bool saturation;
    std::vector<uint32_t> gains;  // 0..7 when `saturation`
};

inline std::vector<uint8_t> Encode(const Stream& s, size_t* bitCount = nullptr) {
    BitWriter w;
    w.Put(s.startCode, 8);
    if (s.startCode == 1) {
        w.Put(s.minRgb, 12);
        w.Put(s.avgRgb, 12);
        w.Put(s.varRgb, 12);
        w.Put(s.maxRgb, 12);
        w.Put(s.sets.empty() ? 0 : 1, 1);
        if (!s.sets.empty()) {
            w.Put(static_cast<uint32_t>(s.sets.size() - 1), 1);
            for (const ParamSet& p : s.sets) {
                w.Put(p.target, 12);
                w.Put(p.base ? 1 : 0, 1);
                if (p.base) {
                    w.Put(p.mp, 14);
                    w.Put(p.mm, 6);
                    w.Put(p.ma, 10);
                    w.Put(p.mb, 10);
                    w.Put(p.mn, 6);
                    w.Put(p.k1, 2);
                    w.Put(p.k2, 2);
                    w.Put(p.k3, 4);
                    w.Put(p.deltaMode, 3);
                    w.Put(p.delta, 7);
                }
                w.Put(p.segments.empty() ? 0 : 1, 1);
                if (!p.segments.empty()) {
                    w.Put(static_cast<uint32_t>(p.segments.size() - 1), 1);
                    for (const Segment& g : p.segments) {
                        w.Put(g.mode, 2);
                        if (g.mode == 0 || g.mode == 2) {
                            w.Put(g.mb, 8);
                        }
                        w.Put(g.th1, 12);
                        w.Put(g.th2, 10);
                        w.Put(g.th3, 10);
                        w.Put(g.strength, 8);
                    }
                }
            }
        }
        w.Put(s.saturation ? 1 : 0, 1);
        if (s.saturation) {
            w.Put(static_cast<uint32_t>(s.gains.size()), 3);
            for (uint32_t g : s.gains) {
                w.Put(g, 8);
            }
        }
    }
    if (bitCount != nullptr) {
        *bitCount = w.bits();
    }
    return w.bytes();
}

// A parameter set with base-curve parameters of a typical grade.
inline ParamSet BaseSet(uint32_t target, std::vector<Segment> segments) {
    return ParamSet{target, true, 8500, 24, 1015, 12, 10, 1, 1, 1, 2, 20, std::move(segments)};
}

inline ParamSet PlainSet(uint32_t target, std::vector<Segment> segments) {
    ParamSet p{};
    p.target = target;
    p.base = false;
    p.segments = std::move(segments);
    return p;
}

// Streams covering every branch: with and without tone mapping, one and two sets, sets with and
// without base parameters, no/one/two spline segments of every mode, saturation absent, empty and
// full, and wrong start codes. 2080 is the target code that selects a set for a 100-nit screen.
inline std::vector<Stream> SeedStreams() {
    const Segment seg0{0, 240, 532, 81, 82, 122};
    const Segment seg1{1, 0, 2457, 200, 150, 40};
    const Segment seg2{2, 96, 1600, 300, 300, 200};
    const Segment seg3{3, 0, 3000, 400, 200, 255};
    const std::vector<uint32_t> seven{38, 25, 128, 200, 255, 0, 77};
    return {
        {"no_tone_mapping_no_saturation", 1, 0, 1110, 300, 3000, {}, false, {}},
        {"no_tone_mapping_empty_saturation", 1, 291, 1110, 1929, 2748, {}, true, {}},
        {"no_tone_mapping_seven_gains", 1, 20, 1500, 500, 3600, {}, true, seven},
        {"one_plain_set", 1, 10, 900, 200, 2500, {PlainSet(3079, {})}, true, {38, 25, 64}},
        {"one_base_set_mode0_segment",
         1,
         0,
         1200,
         400,
         3400,
         {BaseSet(2770, {seg0})},
         true,
         {38, 25}},
        {"one_base_set_modes_1_3", 1, 5, 2000, 800, 4000, {BaseSet(3079, {seg1, seg3})}, false, {}},
        {"one_set_target_100nit", 1, 0, 600, 100, 2000, {BaseSet(2080, {seg2})}, true, {100}},
        {"two_sets_longest",
         1,
         12,
         1800,
         700,
         3900,
         {BaseSet(2080, {seg0, seg2}), BaseSet(3079, {seg2, seg0})},
         true,
         seven},
        {"two_sets_mixed",
         1,
         0,
         1000,
         300,
         3300,
         {PlainSet(2080, {seg3}), BaseSet(2770, {seg1})},
         true,
         {10, 20, 30}},
        {"two_sets_no_segments",
         1,
         100,
         2500,
         900,
         4095,
         {BaseSet(3079, {}), BaseSet(2080, {})},
         false,
         {}},
        {"start_code_0", 0, 0, 0, 0, 0, {}, false, {}},
        {"start_code_2", 2, 0, 0, 0, 0, {}, false, {}},
        {"start_code_255", 255, 0, 0, 0, 0, {}, false, {}},
    };
}

}  // namespace tavrel_seed

#endif  // TAVREL_FUZZ_SEED_STREAMS_H
