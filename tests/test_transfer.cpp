// Transfer functions and the EOTF, OETF and degamma tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "numeric/Arithmetic.h"
#include "numeric/FixedPoint.h"
#include "tavrel/TavrelAlgo.h"

namespace {

// Checks the transfer curves at three levels: the scalar helpers that compute powers and table
// entries, the PQ and HLG functions, and the tables sampled from them. The table tests rebuild
// each expected entry themselves: SampledCode turns an entry index into an input code using the
// header the engine wrote, the curve is applied in double, and Rounded converts the result to an
// integer. The engine's own scalar functions serve as the curve there, so the PQ and HLG tests are
// what anchor the table tests. The content type must be set before a table is built, since it
// selects both curve and segment layout.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The power that skips the call for exponent 1 gives the library's bits for every base, the NaNs
// of either sign and kind included, and for exponents next to 1.
TEST(TransferFunctions, PowerOfExponentOneIsTheLibrarysBits) {
    const float bases[] = {0.0f,
                           -0.0f,
                           1e-45f,
                           0.25f,
                           1.0f,
                           -3.5f,
                           3e38f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::signaling_NaN()};
    // The two neighbours of 1 ensure that the shortcut is taken for exactly 1 and not for a nearly
    // equal exponent.
    const float exps[] = {1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), 2.4f, 0.0f};
    for (float e : exps) {
        for (float x : bases) {
            const float want = std::pow(x, e);
            const float got = tavrel::PowOrSame(x, e);
            // Compares bits because == would reject equal NaNs and accept 0 in place of -0.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof(got)), 0) << x << "^" << e;
        }
    }
}

// A table entry is the value truncated toward zero with the int range's saturation, then limited
// to 0..limit; the entry limits before it truncates. Both agree on every kind of value: NaNs,
// infinities, signed zeros, values just around 0, 1, the limit and the int range.
TEST(FixedPoint, TableEntryIsTheSaturatedTruncationLimited) {
    auto reference = [](double v, int limit) {
        int t = 0;
        // False only for NaN, which therefore stays 0. The range tests come before the cast
        // because converting an out-of-range double to int is undefined.
        if (v == v) {
            t = v >= 2147483647.0    ? 2147483647
                : v <= -2147483648.0 ? -2147483647 - 1
                                     : static_cast<int>(v);
        }
        return static_cast<uint16_t>(t < 0 ? 0 : t > limit ? limit : t);
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {
        kNaN,          -kNaN,        std::numeric_limits<double>::signaling_NaN(),
        inf,           -inf,         0.0,
        -0.0,          -0.4,         -1.0,
        0.4999,        0.5,          0.9999999999999999,
        1.0,           1.5,          4094.999,
        4095.0,        4095.5,       4096.0,
        4096.7,        16383.9,      65534.99,
        65535.0,       65535.5,      65536.0,
        1e9,           2147483647.0, 2147483648.0,
        -2147483649.0, 1e300,        -1e300};
    // Limit 0 forces every entry to 0, while the others sit on or next to listed values: 4096.7
    // gives 4095 under limit 4095 but 4096 under 4096.
    for (int limit : {0, 1, 4095, 4096, 16383, 65535}) {
        for (double v : values) {
            EXPECT_EQ(tavrel::ToEntry(v, limit), reference(v, limit)) << v << " limit " << limit;
        }
    }
}

TEST(TransferFunctions, PqEndPointsAndClamping) {
    tavrel::TavrelAlgo e;
    // The PQ code of zero light is not 0: with no light the formula reduces to this constant
    // power. Negative and NaN inputs are treated as zero light and give the same code.
    const double black = std::pow(0.8359375, 78.84375);
    EXPECT_EQ(e.TfPqForward(0.0), 0.0);
    EXPECT_EQ(e.TfPqForward(1.0), 1.0);
    EXPECT_EQ(e.TfPqForward(-3.0), 0.0);
    EXPECT_EQ(e.TfPqForward(7.0), 1.0);
    EXPECT_EQ(e.TfPqForward(kNaN), 0.0);
    EXPECT_EQ(e.TfPqInverse(0.0), black);
    EXPECT_NEAR(black, 7.31e-7, 1e-9);
    EXPECT_EQ(e.TfPqInverse(1.0), 1.0);
    EXPECT_EQ(e.TfPqInverse(-1.0), black);
    EXPECT_EQ(e.TfPqInverse(2.0), 1.0);
    EXPECT_EQ(e.TfPqInverse(kNaN), black);
    // 100 nits and 1000 nits at their familiar codes, and the two functions invert each other.
    EXPECT_NEAR(e.TfPqInverse(0.01), 0.5081, 1e-4);
    EXPECT_NEAR(e.TfPqInverse(0.1), 0.7518, 1e-4);
    // Zero is left out of the round trip because it comes back as the black code, about 7.3e-7,
    // far outside the tolerance.
    for (double v : {0.001, 0.2, 0.5, 0.75, 0.99}) {
        EXPECT_NEAR(e.TfPqInverse(e.TfPqForward(v)), v, 1e-12) << v;
    }
}

// The branches meet at signal 0.5, which is light 1/12: a square below it, an exponential above.
// Only the inverse clamps at 1, and NaN gives 0 there but stays NaN in the forward direction.
TEST(TransferFunctions, HlgBranches) {
    tavrel::TavrelAlgo e;
    EXPECT_EQ(e.TfHlgForward(0.5), 0.5 * 0.5 * 0.3333333333333333);
    EXPECT_NEAR(e.TfHlgForward(0.5), 1.0 / 12, 1e-16);
    EXPECT_NEAR(e.TfHlgForward(1.0), 1.0, 1e-6);
    EXPECT_GT(e.TfHlgForward(1.2), 1.0);            // not clamped
    EXPECT_TRUE(std::isnan(e.TfHlgForward(kNaN)));  // NaN takes the upper branch
    EXPECT_NEAR(e.TfHlgInverse(1.0 / 12), 0.5, 1e-7);
    EXPECT_EQ(e.TfHlgInverse(0.0), 0.0);
    EXPECT_EQ(e.TfHlgInverse(0.03), std::sqrt(3 * 0.03));
    EXPECT_NEAR(e.TfHlgInverse(1.0), 1.0, 1e-6);
    EXPECT_EQ(e.TfHlgInverse(5.0), e.TfHlgInverse(1.0));
    EXPECT_EQ(e.TfHlgInverse(kNaN), 0.0);
    // Two signals from each side of 0.5, so both pairs of branches are inverted.
    for (double v : {0.1, 0.4, 0.6, 0.9}) {
        EXPECT_NEAR(e.TfHlgInverse(e.TfHlgForward(v)), v, 1e-7) << v;
    }
}

// Reference for the table checks: the input code sampled by entry k, written out from the
// segment description independently of the library's walk.
int SampledCode(const hdmd::SegmentHeader& h, int k, int maxCode) {
    int x = 0;
    int idx = 0;
    for (int s = 0; s < 8; ++s) {
        // Advances one entry at a time by the segment's step, 2^segShift codes. Once k is reached,
        // later segments add no steps.
        while (idx < k && idx < h.segIdxEnd[s]) {
            ++idx;
            x += 1 << h.segShift[s];
        }
        // At a segment boundary the code is the stated end, whatever the steps added up to. The
        // last segment is not snapped, so the final cap handles its overshoot: 256 steps of 4
        // reach 1024, which becomes 1023.
        if (s < 7 && idx == h.segIdxEnd[s]) {
            x = h.segInEnd[s];
        }
    }
    return std::min(x, maxCode);
}

unsigned Rounded(double v, int limit) {
    // Written as a negation so that NaN also gives 0. Callers add 0.5 beforehand, making the
    // truncation a rounding to nearest: 0.5 * 4095 + 0.5 is 2048.
    if (!(v > 0)) {
        return 0;
    }
    return static_cast<unsigned>(std::min(std::trunc(v), static_cast<double>(limit)));
}

TEST(TransferTables, EotfByContentType) {
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 7u}) {
        tavrel::TavrelAlgo e;
        e.contentType = type;
        ASSERT_EQ(e.CalcEotf(1023, 65535), 0);
        const hdmd::SegmentHeader& h = e.regBlock.eotfHeader;
        EXPECT_EQ(h.segInEnd[7], 1023u);
        EXPECT_EQ(h.segIdxEnd[7], 256u);
        // The first segment steps by 16 codes, or by 4 for type 4. Type 7 combines the 16-code
        // step with a linear curve.
        EXPECT_EQ(h.segShift[0], type == 4 ? 2u : 4u);
        for (int k = 0; k < 257; ++k) {
            const double v = SampledCode(h, k, 1023) / 1023.0;
            double y = v;
            // Types 0 and 2 decode PQ, 1 and 3 HLG, and the rest stay linear. The exponent is
            // 1/1.8, which the OETF table undoes with 1.8.
            if (type == 0 || type == 2) {
                y = std::pow(e.TfPqForward(v), 0.5555555555555556);
            } else if (type == 1 || type == 3) {
                y = std::pow(e.TfHlgForward(v), 0.5555555555555556);
            }
            ASSERT_EQ(e.regBlock.eotfLut[k], Rounded(y * 65535 + 0.5, 65535))
                << "type " << type << " k " << k;
        }
        EXPECT_EQ(e.regBlock.eotfLut[0], 0u);
        EXPECT_EQ(e.regBlock.eotfLut[256], 65535u);
    }
    tavrel::TavrelAlgo e;
    e.contentType = 0;
    e.CalcEotf(1023, 65535);
    EXPECT_EQ(SampledCode(e.regBlock.eotfHeader, 14, 1023), 224);
    EXPECT_EQ(SampledCode(e.regBlock.eotfHeader, 15, 1023), 240);
    // The same engine changes type, so a header or entry left over from the PQ build would fail
    // here.
    e.contentType = 4;
    e.CalcEotf(1023, 65535);
    for (int k : {0, 1, 100, 255, 256}) {
        EXPECT_EQ(e.regBlock.eotfLut[k],
                  static_cast<unsigned>(std::min(4 * k, 1023) / 1023.0 * 65535 + 0.5))
            << k;
    }
}

TEST(TransferTables, OetfByContentType) {
    for (uint32_t type : {0u, 1u, 4u, 7u}) {
        tavrel::TavrelAlgo e;
        e.contentType = type;
        ASSERT_EQ(e.CalcOetf(65535, 4095), 0);
        const hdmd::SegmentHeader& h = e.regBlock.oetfHeader;
        EXPECT_EQ(h.segInEnd[7], 65535u);
        for (int k = 0; k < 257; ++k) {
            const double v = SampledCode(h, k, 65535) / 65535.0;
            // Every type but 4 is encoded as PQ, HLG input included. The power 1.8 first restores
            // linear light from the EOTF table's output.
            const double y =
                type == 4 ? v : e.TfPqInverse(std::min(std::max(std::pow(v, 1.8), 0.0), 1.0));
            ASSERT_EQ(e.regBlock.oetfLut[k], Rounded(y * 4095 + 0.5, 4095))
                << "type " << type << " k " << k;
        }
        EXPECT_EQ(e.regBlock.oetfLut[0], 0u);  // the PQ code of black rounds to 0
        EXPECT_EQ(e.regBlock.oetfLut[256], 4095u);
    }
    tavrel::TavrelAlgo e;
    e.contentType = 0;
    e.CalcOetf(65535, 4095);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(SampledCode(e.regBlock.oetfHeader, k, 65535), k);
    }
    EXPECT_EQ(SampledCode(e.regBlock.oetfHeader, 256, 65535), 65535);
    e.contentType = 4;
    e.CalcOetf(65535, 4095);
    // Even steps of 256 codes; entry 256 would land on 65536 and is capped at 65535.
    for (int k : {0, 1, 128, 255, 256}) {
        EXPECT_EQ(e.regBlock.oetfLut[k],
                  static_cast<unsigned>(std::min(256 * k, 65535) / 65535.0 * 4095 + 0.5))
            << k;
    }
}

TEST(TransferTables, DegammaSaturatesAboveTheScreenPeak) {
    tavrel::TavrelAlgo e;
    e.contentType = 0;
    e.maxDisplayLum = 1000.0;
    hdmd::HdrRegister reg{};
    ASSERT_EQ(e.CalcDegamma(&reg), 0);
    const double peakCode = e.TfPqInverse(0.1);  // about 0.7518
    for (int i = 0; i < 257; ++i) {
        // Scales the table's light, where 1 means 10000 nits, to the screen peak before applying
        // the 2.2 gamma. Light above the peak exceeds 1 and is cut to 4095 by Rounded.
        const double y =
            std::pow(static_cast<double>(e.pqLinearTable[i]) * 10000.0 / 1000.0, 1 / 2.2);
        ASSERT_EQ(reg.degammaLut[i], Rounded(y * 4095.0 + 0.5, 4095)) << i;
        if (i / 256.0 >= peakCode) {
            ASSERT_EQ(reg.degammaLut[i], 4095u) << i;
        }
    }
    // Entry 192 is code 0.75, just below the peak code of about 0.7518, so 193 is the first
    // saturated entry.
    EXPECT_LT(reg.degammaLut[192], 4095u);
    EXPECT_EQ(reg.degammaLut[0], 0u);
    // SDR content: a straight ramp whatever the screen peak.
    e.contentType = 4;
    // A peak that would bend an HDR table, to show it is ignored here. Entry 1 is 4095 / 256 + 0.5
    // = 16.496, stored as 16.
    e.maxDisplayLum = 123.0;
    e.CalcDegamma(&reg);
    EXPECT_EQ(reg.degammaLut[128], 2048u);
    EXPECT_EQ(reg.degammaLut[256], 4095u);
    EXPECT_EQ(reg.degammaLut[1], 16u);
}

}  // namespace
