// Valid CUVA dynamic metadata bitstreams that together take every branch of the syntax, written
// with the tests' bitstream writer. Used by the seed corpus generator and by the hostile-input
// test.
#ifndef TAVREL_TESTING_SEED_STREAMS_H
#define TAVREL_TESTING_SEED_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tavrel/CuvaMetadata.h"
#include "testing/BitWriter.h"

namespace tavrel_seed {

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

// The stream as a decoded record, each count as the record stores it.
inline tavrel::CuvaMetadata ToRecord(const Stream& s) {
    tavrel::CuvaMetadata m{};
    m.system_start_code = s.startCode;
    m.minimum_maxrgb = s.minRgb;
    m.average_maxrgb = s.avgRgb;
    m.variance_maxrgb = s.varRgb;
    m.maximum_maxrgb = s.maxRgb;
    m.tone_mapping_mode = s.sets.empty() ? 0 : 1;
    m.tone_mapping_param_num = static_cast<uint32_t>(s.sets.size());
    for (size_t i = 0; i < s.sets.size() && i < tavrel::kMaxParamSets; ++i) {
        const ParamSet& p = s.sets[i];
        m.targeted_system_display_maximum_luminance[i] = p.target;
        m.Base_flag[i] = p.base ? 1 : 0;
        m.mp[i] = p.mp, m.mm[i] = p.mm, m.ma[i] = p.ma, m.mb[i] = p.mb, m.mn[i] = p.mn;
        m.K1[i] = p.k1, m.K2[i] = p.k2, m.K3[i] = p.k3;
        m.Deltamode[i] = p.deltaMode, m.Delta[i] = p.delta;
        m.P3Spline_flag[i] = p.segments.empty() ? 0 : 1;
        m.P3Spline_num[i] = static_cast<uint32_t>(p.segments.size());
        for (size_t j = 0; j < p.segments.size() && j < tavrel::kSplineSlots; ++j) {
            const Segment& g = p.segments[j];
            m.P3Spline_TH_mode[i][j] = g.mode;
            m.P3Spline_TH_MB[i][j] = g.mode == 0 || g.mode == 2 ? g.mb : 0;
            m.P3Spline_TH[i][j][0] = g.th1;
            m.P3Spline_TH[i][j][1] = g.th2;
            m.P3Spline_TH[i][j][2] = g.th3;
            m.P3Spline_Strength[i][j] = g.strength;
        }
    }
    m.color_saturation_mapping_flag = s.saturation ? 1 : 0;
    m.color_saturation_num = s.saturation ? static_cast<uint32_t>(s.gains.size()) : 0;
    for (size_t k = 0; k < s.gains.size() && k < tavrel::kSaturationSlots; ++k) {
        m.color_saturation_gain[k] = s.gains[k];
    }
    return m;
}

inline std::vector<uint8_t> Encode(const Stream& s, size_t* bitCount = nullptr) {
    const tavrel_test::BitWriter w = tavrel_test::WriteCuvaMetadata(ToRecord(s));
    if (bitCount != nullptr) {
        *bitCount = w.bitCount();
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

#endif  // TAVREL_TESTING_SEED_STREAMS_H
