// Work kept between frames changes nothing: two engines, one reusing earlier table work and one
// computing every table afresh, run the same long random frame sequences and must hand out the
// same register blocks, byte for byte. Each step changes one input at random (content type,
// screen peak, metadata, lutMode, mastering peak) or none, so runs of unchanged frames, where the
// kept work is used, alternate with single changes, which must not be missed by any key; refreshes
// and re-initialisations are mixed in. Each engine keeps its caller's register block across
// frames, as a driver does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/ReuseCaches.h"
#include "tavrel/TavrelAlgo.h"
#include "tavrel/metadata.h"
#include "testing/FrameRecords.h"
#include "testing/LogCapture.h"
#include "testing/SeedStreams.h"

namespace {

using tavrel::ReuseCaches;
using tavrel::TavrelAlgo;
using tavrel_test::Frame;

// The next payload: the current stream with one group of fields changed at random, or another
// seed stream (the seeds take every branch of the syntax). Most payloads decode; a few get a bit
// flipped and may not. Changing one group at a time lets a single input of a table change while
// everything else stays as it was.
std::vector<uint8_t> NextPayload(std::mt19937& rng, const std::vector<tavrel_seed::Stream>& seeds,
                                 tavrel_seed::Stream& s) {
    auto bits = [&rng](int n) { return static_cast<uint32_t>(rng() & ((1u << n) - 1u)); };
    switch (rng() % 6) {
        case 0:
            s = seeds[rng() % seeds.size()];
            break;
        case 1:
            s.avgRgb = bits(12);
            s.maxRgb = bits(12);
            break;
        case 2:
            for (tavrel_seed::ParamSet& p : s.sets) {
                p.target = bits(12);
                p.mp = bits(14);
                p.ma = bits(10);
            }
            break;
        case 3:
            for (tavrel_seed::ParamSet& p : s.sets) {
                for (tavrel_seed::Segment& g : p.segments) {
                    g.th1 = bits(12);
                    g.strength = bits(8);
                }
            }
            break;
        case 4:
            if (!s.gains.empty()) {
                s.gains[0] = bits(8);
            }
            break;
        default:
            // The second gain alone: below 4 it leaves the mapping on, from 4 on it switches it
            // off.
            if (s.gains.size() >= 2) {
                s.gains[1] = bits(1) ? bits(2) : bits(8);
            }
            break;
    }
    std::vector<uint8_t> bytes = tavrel_seed::Encode(s);
    if (rng() % 16 == 0 && !bytes.empty()) {
        bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    return bytes;
}

// First byte where two register blocks differ, or -1.
long FirstDifference(const hdmd::HdrRegister& a, const hdmd::HdrRegister& b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof(hdmd::HdrRegister); ++i) {
        if (pa[i] != pb[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

struct Engine {
    std::unique_ptr<TavrelAlgo> algo = std::make_unique<TavrelAlgo>();
    std::unique_ptr<hdmd::HdrRegister> reg = std::make_unique<hdmd::HdrRegister>();
};

// Runs `frames` random frames on both engines; returns the index of the first frame whose
// register blocks differ (and the byte in *where), or -1.
long RunSequence(uint32_t seed, int frames, Engine& kept, Engine& fresh, long* where) {
    std::mt19937 rng(seed);
    const std::vector<tavrel_seed::Stream> seeds = tavrel_seed::SeedStreams();
    const double peaks[] = {100.0,
                            203.0,
                            250.0,
                            400.0,
                            600.0,
                            1000.0,
                            1200.0,
                            1500.0,
                            4000.0,
                            10000.0,
                            std::numeric_limits<double>::quiet_NaN()};
    const uint32_t masters[] = {1000, 4000, 10000, 500, 12000};
    hdmd::ScreenInfo screen{1};
    kept.algo->Init(screen);
    fresh.algo->Init(screen);
    tavrel_seed::Stream stream = seeds.front();
    Frame f(0, 1000.0, 0);
    f.SetPayload(tavrel_seed::Encode(stream));
    for (int n = 0; n < frames; ++n) {
        switch (rng() % 8) {
            case 0:
                f.cfg.contentType = rng() % 8 == 0 ? 5 + rng() % 3 : rng() % 5;
                break;
            case 1: {
                double peak = peaks[rng() % (sizeof(peaks) / sizeof(peaks[0]))];
                if (rng() % 3 == 0) {
                    peak = 150.0 + rng() % 2000 + (rng() % 1000) / 1000.0;
                }
                f.cfg.cuvaMaxDisplayLum = peak;
                f.cfg.staticMaxDisplayLum = peak;
                break;
            }
            case 2:
                if (rng() % 8 == 0) {  // an SDR content table
                    for (int k = 0; k < 1024; ++k) {
                        f.info.dynMetadata.payload[k] = static_cast<uint8_t>(rng());
                    }
                    f.info.dynMetadata.payloadLength = 1024;
                } else if (rng() % 8 == 0) {  // one byte of it, perhaps one the gains read
                    f.info.dynMetadata.payload[rng() % (rng() % 2 ? 128 : 1024)] ^= 0x10;
                    f.info.dynMetadata.payloadLength = 1024;
                } else {
                    f.SetPayload(NextPayload(rng, seeds, stream));
                }
                break;
            case 3:
                f.calib.lutMode = rng() % 5;
                break;
            case 4:
                f.info.staticMetadata.maxMasteringLum = masters[rng() % 5];
                break;
            default:
                break;  // the same frame again
        }
        // An SDR frame only arrives with the SDR table mode, as the entry points demand.
        hdmd::HdrCalibParam calib = f.calib;
        if (f.cfg.contentType == 4 && rng() % 2 == 0) {
            calib.lutMode = 3;
        }
        if (rng() % 200 == 0) {
            kept.algo->Init(screen);
            fresh.algo->Init(screen);
        }
        if (rng() % 50 == 0) {
            hdmd::StaticMetadata md{};
            md.maxMasteringLum = 1000 + rng() % 9000;
            md.maxCll = rng() % 4000;
            md.maxFall = rng() % 1000;
            hdmd::HdrCalibParam p{};
            p.lutMode = rng() % 3;
            p.gtmStrength = 1;
            p.refreshMode = 1;
            const unsigned avg = rng() % 1024;
            kept.algo->RefreshLut(md, avg, 0, p);
            fresh.algo->RefreshLut(md, avg, 0, p);
        }
        if (rng() % 20 == 0) {
            // A host calling the table builders itself: the frame build with saturation fields
            // the decoder would not produce together (a second gain beyond the gain count), then
            // with the gain count or the screen peak alone changed, each followed by luma tables
            // of their own step and scale.
            tavrel::CuvaMetadata meta{};
            DecodeDynMetadata(&f.info.dynMetadata, f.info.dynMetadata.payloadLength, meta);
            meta.color_saturation_gain[1] = rng() % 2 ? rng() % 4 : rng() % 256;
            for (int call = 0; call < 2; ++call) {
                if (call == 0 || rng() % 2 == 0) {
                    meta.color_saturation_num = rng() % 4;
                } else {
                    const double peak = 203.0 + rng() % 1000;
                    kept.algo->maxDisplayLum = peak;
                    fresh.algo->maxDisplayLum = peak;
                }
                kept.algo->CalcLutCuva(meta, calib);
                fresh.algo->CalcLutCuva(meta, calib);
                const double step = rng() % 2 ? 1.0 / 65536.0 : 1.0 / 50000.0;
                const double scale = rng() % 2 ? 1024.0 : 2048.0;
                const int size = rng() % 2 ? 64 : 256;
                kept.algo->CalcLumaLutCuva(step, scale, size);
                fresh.algo->CalcLumaLutCuva(step, scale, size);
                kept.algo->CalcLumaLutSDR(scale, 256);
                fresh.algo->CalcLumaLutSDR(scale, 256);
                // The transfer tables for the frame build's ranges (built with the engine) or for
                // others (computed).
                const bool frameRanges = rng() % 2 == 0;
                const int inMax = frameRanges ? 1023 : 1 + static_cast<int>(rng() % 70000);
                const int outMax = frameRanges ? 65535 : static_cast<int>(rng() % 70000);
                kept.algo->CalcEotf(inMax, outMax);
                fresh.algo->CalcEotf(inMax, outMax);
                kept.algo->CalcOetf(frameRanges ? 65535 : inMax, frameRanges ? 4095 : outMax);
                fresh.algo->CalcOetf(frameRanges ? 65535 : inMax, frameRanges ? 4095 : outMax);
                const long at = FirstDifference(kept.algo->regBlock, fresh.algo->regBlock);
                if (at >= 0) {
                    *where = at;
                    return n;
                }
            }
        }
        kept.algo->Process(f.info, calib, f.cfg, *kept.reg);
        fresh.algo->Process(f.info, calib, f.cfg, *fresh.reg);
        const long at = FirstDifference(*kept.reg, *fresh.reg);
        if (at >= 0) {
            *where = at;
            return n;
        }
    }
    return -1;
}

TEST(TableReuse, RandomSequencesGiveTheBytesOfFreshFrames) {
    tavrel_test::LogCapture quiet;  // the corrupted payloads log decoder errors
    for (uint32_t seed : {1u, 2u, 3u}) {
        Engine kept;
        Engine fresh;
        fresh.algo->tableReuse = false;
        long where = -1;
        const long frame = RunSequence(seed, 1500, kept, fresh, &where);
        EXPECT_EQ(frame, -1) << "seed " << seed << ": register blocks differ at byte 0x" << std::hex
                             << where;
    }
}

// An engine whose caches could not be allocated computes every table, with reuse left on, the
// constant tables of the other engine included.
TEST(TableReuse, EngineWithoutCachesComputesEveryTable) {
    tavrel_test::LogCapture quiet;
    Engine lost;
    Engine fresh;
    lost.algo->reuseCaches.reset();
    fresh.algo->tableReuse = false;
    long where = -1;
    const long frame = RunSequence(4, 300, lost, fresh, &where);
    EXPECT_EQ(frame, -1) << "register blocks differ at byte 0x" << std::hex << where;
}

// The switch decides whether anything is kept: an engine with reuse off stores nothing, one with
// reuse on has every table of a CUVA frame stored afterwards.
TEST(TableReuse, SwitchDecidesWhetherWorkIsKept) {
    tavrel_test::LogCapture quiet;
    Engine kept;
    Engine fresh;
    fresh.algo->tableReuse = false;
    Frame f(0, 1000.0, 0);
    f.SetPayload(tavrel_seed::Encode(tavrel_seed::SeedStreams().front()));
    for (Engine* e : {&kept, &fresh}) {
        hdmd::ScreenInfo screen{1};
        e->algo->Init(screen);
        e->algo->Process(f.info, f.calib, f.cfg, *e->reg);
    }
    ASSERT_EQ(FirstDifference(*kept.reg, *fresh.reg), -1);
    ASSERT_NE(kept.algo->reuseCaches, nullptr);
    ASSERT_NE(fresh.algo->reuseCaches, nullptr);
    // The EOTF and OETF tables and the luma inputs depend on no input: both engines built them
    // when they were created and read them whatever the switch says. What depends on the frame
    // or the screen is kept by the first engine only.
    const ReuseCaches& k = *kept.algo->reuseCaches;
    const ReuseCaches& u = *fresh.algo->reuseCaches;
    EXPECT_TRUE(k.degamma.valid);
    EXPECT_TRUE(k.lumaFineTable.valid && k.lumaCoarseTable.valid && k.satTable.valid);
    EXPECT_FALSE(u.frame.valid);
    EXPECT_FALSE(u.degamma.valid);
    EXPECT_FALSE(u.lumaFineTable.valid || u.lumaCoarseTable.valid || u.satTable.valid);

    // The SDR gain table likewise.
    Frame sdr(4, 100.0, 3);
    for (Engine* e : {&kept, &fresh}) {
        e->algo->Process(sdr.info, sdr.calib, sdr.cfg, *e->reg);
    }
    ASSERT_EQ(FirstDifference(*kept.reg, *fresh.reg), -1);
    EXPECT_TRUE(k.sdrGain.valid);
    EXPECT_FALSE(u.sdrGain.valid);
}

// A frame whose records repeat the previous ones byte for byte is handed out again without
// running, and only then: each step below changes something else a frame depends on between two
// equal frames (or nothing), and the reusing engine must still give the bytes of a fresh one. The
// callers' blocks start as different garbage, whose bytes 0x0202-0x0203 must survive; a payload
// that logs must log on every frame.
TEST(TableReuse, RepeatedFrameIsHandedOutAgainOnlyWhenNothingElseChanged) {
    tavrel_test::LogCapture log;
    enum Step { kNone, kInit, kRefresh, kReuseOff, kBlackLevel, kWorkingBlock, kCurve, kLutMode };
    // A stream with saturation gains: one without them logs a decoder line on every frame.
    const std::vector<tavrel_seed::Stream> seeds = tavrel_seed::SeedStreams();
    const tavrel_seed::Stream withGains = *std::find_if(
        seeds.begin(), seeds.end(),
        [](const tavrel_seed::Stream& s) { return s.saturation && !s.gains.empty(); });
    const Step steps[] = {kNone,       kInit,         kNone,  kRefresh, kNone, kReuseOff,
                          kBlackLevel, kWorkingBlock, kCurve, kLutMode, kNone};
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 7u}) {
        Engine kept;
        Engine fresh;
        fresh.algo->tableReuse = false;
        std::memset(kept.reg.get(), 0xA5, sizeof(hdmd::HdrRegister));
        std::memset(fresh.reg.get(), 0x5A, sizeof(hdmd::HdrRegister));
        Frame f(type, 600.0, type == 4 ? 3 : 0);
        f.SetPayload(tavrel_seed::Encode(withGains));
        hdmd::ScreenInfo screen{1};
        kept.algo->Init(screen);
        fresh.algo->Init(screen);
        for (Step step : steps) {
            for (Engine* e : {&kept, &fresh}) {
                TavrelAlgo& a = *e->algo;
                switch (step) {
                    case kInit: {
                        hdmd::ScreenInfo other{2};
                        a.Init(other);
                        a.regBlock.cfgWord3 = 9;
                        break;
                    }
                    case kRefresh: {
                        hdmd::StaticMetadata md{};
                        md.maxMasteringLum = 4000;
                        md.maxCll = 1000;
                        hdmd::HdrCalibParam p{};
                        p.gtmStrength = 1;
                        p.refreshMode = 1;
                        a.RefreshLut(md, 512, 0, p);
                        break;
                    }
                    case kReuseOff:
                        a.tableReuse = false;
                        a.blackLevel = 0.05;
                        break;
                    case kBlackLevel:
                        a.tableReuse = e == &kept;
                        a.blackLevel = 0.1;
                        break;
                    case kWorkingBlock:
                        a.regBlock.lumaLutCoarse[7] ^= 1;
                        break;
                    case kCurve:
                        a.toneCurve.a *= 0.5f;
                        break;
                    default:
                        break;
                }
            }
            if (step == kLutMode) {
                f.calib.lutMode = type == 4 ? 0 : 1;
            }
            for (int repeat = 0; repeat < 3; ++repeat) {
                kept.algo->Process(f.info, f.calib, f.cfg, *kept.reg);
                fresh.algo->Process(f.info, f.calib, f.cfg, *fresh.reg);
                hdmd::HdrRegister expected = *fresh.reg;
                std::memset(reinterpret_cast<unsigned char*>(&expected) + 0x202, 0xA5, 2);
                ASSERT_EQ(FirstDifference(*kept.reg, expected), -1)
                    << "content type " << type << ", step " << step << ", repeat " << repeat;
            }
            ASSERT_EQ(kept.algo->frameCount, fresh.algo->frameCount);
        }
        // Steady frames of the types that build tables are remembered; the others cost less
        // than the comparison.
        EXPECT_EQ(kept.algo->reuseCaches->frame.valid, type <= 4) << "content type " << type;
    }

    // A payload that logs (a wrong start code, no saturation gains) logs on every frame, repeated
    // or not.
    Engine kept;
    hdmd::ScreenInfo screen{1};
    kept.algo->Init(screen);
    Frame bad(0, 1000.0, 0);
    bad.SetPayload({0x02, 0x00, 0x00});
    log.clear();
    for (int n = 0; n < 3; ++n) {
        kept.algo->Process(bad.info, bad.calib, bad.cfg, *kept.reg);
    }
    EXPECT_EQ(log.count("[DecodeDynMetadata]: system_start_code error"), 3);
    bad.SetPayload(tavrel_seed::Encode(seeds.front()));
    ASSERT_FALSE(seeds.front().saturation);
    log.clear();
    for (int n = 0; n < 3; ++n) {
        kept.algo->Process(bad.info, bad.calib, bad.cfg, *kept.reg);
    }
    EXPECT_EQ(log.count("[DecodeDynMetadata]: SaturationMappingParam decode error"), 3);
}

}  // namespace
