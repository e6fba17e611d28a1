// Hostile input through the four entry points: null records, payload lengths around and beyond
// the capacity, wrong start codes, truncated bitstreams, non-finite and absurd luminances, content
// types and table modes outside the documented sets, and calls out of order. Every call must give
// its documented result (or -1 with an error line), keep the register block's limits and fixed
// words, write nothing into the input records and nothing outside the caller's records.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/TavrelAlgo.h"
#include "tavrel/TavrelMgr.h"
#include "tavrel/metadata.h"
#include "testing/FrameChecks.h"
#include "testing/FrameRecords.h"
#include "testing/Guarded.h"
#include "testing/LogCapture.h"
#include "testing/SeedStreams.h"

namespace {

using tavrel_check::FrameSwitches;
using tavrel_check::Guarded;

// Most tests build a Records set, spoil one aspect of it and pass it to Hostile::Run, which calls
// ProcessHdrAlgos and compares the outcome with snapshots taken before the call. The engine lives
// behind the entry points and keeps state between frames, so the fixture carries an EntryModel
// alongside it, and the two must see the same inits, creates and accepted frames in the same
// order. Two suites work outside the fixture: HostileEngine drives an engine object and the
// decoder directly, and HostileLifecycle needs to start with no engine at all.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One frame's records, each guarded; the register block starts filled with a pattern so that
// untouched bytes are recognisable.
struct Records {
    Guarded<hdmd::HdrConfigInfo> cfg;
    Guarded<hdmd::TavrelAlgoInfo> info;
    Guarded<hdmd::HdrCalibParam> calib;
    Guarded<hdmd::HdrRegister> reg;

    // The defaults come from a Frame built with the same switches, so a test only has to change
    // the fields it is about.
    Records(uint32_t contentType, uint32_t lutMode, double peak = 1000.0) {
        tavrel_test::Frame f(contentType, peak, lutMode);
        *cfg = f.cfg;
        *info = f.info;
        *calib = f.calib;
        std::memset(reg.get(), 0x5C, sizeof(hdmd::HdrRegister));
    }
    // Clears the whole payload first, so nothing of an earlier payload survives behind a shorter
    // one. The copy is clamped to the array, but payloadLength receives the unclamped size. A test
    // that wants a different length or different trailing bytes must set them after this call.
    void SetPayload(const std::vector<uint8_t>& bytes) {
        std::memset(info->dynMetadata.payload, 0, sizeof(info->dynMetadata.payload));
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty()) {
            std::memcpy(info->dynMetadata.payload, bytes.data(),
                        std::min(bytes.size(), sizeof(info->dynMetadata.payload)));
        }
        info->dynMetadata.payloadLength = static_cast<int32_t>(bytes.size());
    }
    // Reads the records at the time of the call, so a switch changed after construction, such as
    // hdrFlag = 0, reaches the model too.
    FrameSwitches Input() { return {cfg->contentType, calib->hdrFlag, calib->lutMode}; }
};

// Drives the entry points and checks each frame against the model of the engine state.
class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The result is ignored on purpose: with no engine left from an earlier test this returns
        // -1, which is fine here.
        DestroyHdrAlgos();
        ASSERT_EQ(CreateHdrAlgos(), 0);
        hdmd::ScreenInfo screen{1};
        ASSERT_EQ(InitHdrAlgos(&screen), 0);
        // Told only after InitHdrAlgos has succeeded, so that the model follows what the engine
        // really went through.
        model_.OnInit();
    }
    void TearDown() override { DestroyHdrAlgos(); }

    // Runs one frame, checks the result, that no input record changed, that no guard was
    // touched and, for an accepted frame, the model's rules. Returns the result.
    int Run(Records& r) {
        // Snapshots by value, taken before the call; the checks below and the model work from
        // these.
        const hdmd::HdrConfigInfo cfg = *r.cfg;
        const hdmd::TavrelAlgoInfo info = *r.info;
        const hdmd::HdrCalibParam calib = *r.calib;
        const hdmd::HdrRegister before = *r.reg;
        const int ret = ProcessHdrAlgos(r.cfg.get(), r.info.get(), r.calib.get(), r.reg.get());
        // Comparing bytes rather than fields matters for the luminance tests: a NaN never equals
        // itself, but its unchanged bytes do.
        EXPECT_EQ(std::memcmp(&cfg, r.cfg.get(), sizeof(cfg)), 0) << "HdrConfigInfo written";
        EXPECT_EQ(std::memcmp(&info, r.info.get(), sizeof(info)), 0) << "TavrelAlgoInfo written";
        EXPECT_EQ(std::memcmp(&calib, r.calib.get(), sizeof(calib)), 0) << "HdrCalibParam written";
        EXPECT_TRUE(r.cfg.Intact() && r.info.Intact() && r.calib.Intact() && r.reg.Intact())
            << "write outside the records";
        if (ret == 0) {
            // The model advances on accepted frames only, so a refused frame leaves its state as
            // it was. It gets the register block from before and after the call, which lets it
            // tell kept words from written ones.
            const std::string e = model_.OnFrame(r.Input(), info.dynMetadata.payload,
                                                 info.dynMetadata.payloadLength, before, *r.reg);
            EXPECT_EQ(e, "") << "content type " << cfg.contentType << " lutMode " << calib.lutMode;
        } else {
            EXPECT_EQ(std::memcmp(&before, r.reg.get(), sizeof(before)), 0)
                << "a refused frame wrote the register block";
        }
        return ret;
    }

    // Lives as long as the test and accumulates state across Run calls. A test that creates a new
    // engine must report it here, or later frames are judged against the old state.
    tavrel_check::EntryModel model_;
};

// Finds the stream by name and pins its size: 476 bits, which is 59 full bytes and 4 bits of a
// 60th. If the name is gone, the test is marked as failed and gets an empty payload.
std::vector<uint8_t> Longest() {
    for (const tavrel_seed::Stream& s : tavrel_seed::SeedStreams()) {
        if (s.name == "two_sets_longest") {
            size_t bits = 0;
            std::vector<uint8_t> b = tavrel_seed::Encode(s, &bits);
            EXPECT_EQ(bits, 476u);
            return b;
        }
    }
    ADD_FAILURE() << "no longest stream";
    return {};
}

TEST_F(Hostile, NullRecordsAreRefusedWithoutTouchingAnything) {
    Records r(0, 0);
    r.SetPayload(Longest());
    tavrel_test::LogCapture log;
    hdmd::HdrRegister before = *r.reg;
    // One null at a time shows that each pointer is checked by itself; the last row passes nulls
    // only.
    struct Case {
        bool cfg, info, calib, reg;
    } cases[] = {{false, true, true, true},
                 {true, false, true, true},
                 {true, true, false, true},
                 {true, true, true, false},
                 {false, false, false, false}};
    for (const Case& c : cases) {
        // Without this, the error line of the previous case would satisfy the check for the next
        // one.
        log.clear();
        EXPECT_EQ(ProcessHdrAlgos(c.cfg ? r.cfg.get() : nullptr, c.info ? r.info.get() : nullptr,
                                  c.calib ? r.calib.get() : nullptr, c.reg ? r.reg.get() : nullptr),
                  -1);
        EXPECT_EQ(std::memcmp(&before, r.reg.get(), sizeof(before)), 0);
        bool error = false;
        for (const tavrel_test::LogLine& l : log.lines()) {
            error = error || l.level == tavrel::kLogError;
        }
        EXPECT_TRUE(error) << "a refused call must say why";
    }
    EXPECT_EQ(InitHdrAlgos(nullptr), -1);
    // The engine is still fine afterwards.
    EXPECT_EQ(Run(r), 0);
}

TEST_F(Hostile, PayloadLengthsAroundAndBeyondTheCapacity) {
    const int32_t lengths[] = {-1,
                               0,
                               1,
                               hdmd::kDynPayloadCapacity - 1,
                               hdmd::kDynPayloadCapacity,
                               hdmd::kDynPayloadCapacity + 1,
                               INT_MAX,
                               INT_MIN};
    std::vector<uint8_t> junk(hdmd::kDynPayloadCapacity);
    // The cast wraps modulo 256: index 6 gives 233, index 7 gives 270 and so 14. As 37 is odd, 256
    // consecutive bytes are all different.
    for (size_t i = 0; i < junk.size(); ++i) {
        junk[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    for (uint32_t type : {0u, 1u, 4u}) {
        for (const std::vector<uint8_t>& payload : {Longest(), junk}) {
            for (int32_t len : lengths) {
                Records r(type, type == 4 ? 3 : 0);
                r.SetPayload(payload);
                // Has to follow SetPayload, which sets the length to the vector's size. The bytes
                // stay the same while the declared length varies.
                r.info->dynMetadata.payloadLength = len;
                EXPECT_EQ(Run(r), 0) << "type " << type << " length " << len;
            }
        }
    }
}

TEST(HostileEngine, SdrTableCopyStopsAtItsEnd) {
    // The table sits inside the engine next to other members, where AddressSanitizer sees no
    // boundary: the members after it must keep their values.
    tavrel::TavrelAlgo fresh;
    for (int32_t len : {1024, 1025, hdmd::kDynPayloadCapacity, INT_MAX}) {
        // A new engine for each length, so a table filled by the previous round cannot make this
        // one pass.
        auto e = std::make_unique<tavrel::TavrelAlgo>();
        tavrel_test::Frame f(4, 500.0, 3);
        // Together with lutMode 3 this selects the SDR path, where the payload is the table
        // itself.
        f.calib.hdrFlag = 0;
        std::memset(f.info.dynMetadata.payload, 0xEE, sizeof(f.info.dynMetadata.payload));
        f.info.dynMetadata.payloadLength = len;
        hdmd::HdrRegister reg{};
        EXPECT_EQ(e->Process(f.info, f.calib, f.cfg, reg), 0);
        EXPECT_EQ(std::memcmp(e->pqLinearTable, fresh.pqLinearTable, sizeof(fresh.pqLinearTable)),
                  0)
            << "length " << len;
        // The last entry must be filled as well: an oversized length is cut to the table's size,
        // not rejected.
        EXPECT_EQ(e->sdrTable[1023], 0xEE);
    }
    // The decoder on its own, with a destination of exactly the table size.
    auto md = std::make_unique<hdmd::DynMetadata>();
    std::memset(md->payload, 0x42, sizeof(md->payload));
    // Members of type unsigned char need no padding, so the first byte written past the table
    // lands in after[0].
    struct {
        unsigned char table[1024];
        unsigned char after[16];
    } dest;
    for (int32_t len : {1025, hdmd::kDynPayloadCapacity, INT_MAX}) {
        // Cleared for each length, so both the filled table and the zero bytes behind it come from
        // this call.
        std::memset(&dest, 0, sizeof(dest));
        EXPECT_EQ(DecodeSdrMetadata(md.get(), len, dest.table), 0);
        EXPECT_EQ(dest.table[1023], 0x42);
        EXPECT_EQ(std::memcmp(dest.after, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0)
            << "length " << len;
    }
}

TEST_F(Hostile, WrongStartCodesLogAndStillGiveAFrame) {
    for (uint32_t code : {0u, 2u, 255u}) {
        // A capture per code keeps the expected count at exactly one.
        tavrel_test::LogCapture log;
        Records r(0, 0);
        std::vector<uint8_t> b = Longest();
        // Only the first byte changes; the rest of the stream stays valid.
        b[0] = static_cast<uint8_t>(code);
        r.SetPayload(b);
        EXPECT_EQ(Run(r), 0);
        EXPECT_EQ(log.count("[DecodeDynMetadata]: system_start_code error"), 1) << code;
    }
}

TEST_F(Hostile, TruncatedPayloadAtEveryByte) {
    const std::vector<uint8_t> full = Longest();
    for (uint32_t lutMode : {0u, 1u}) {
        // Includes n == full.size(), the uncut stream, as the control case. A cut at 59 bytes
        // leaves 472 of the 476 bits.
        for (size_t n = 0; n <= full.size(); ++n) {
            for (uint8_t tail : {0x00, 0xFF}) {
                Records r(0, lutMode);
                std::vector<uint8_t> b(full.begin(), full.begin() + n);
                r.SetPayload(b);
                // Overwrites the zeros SetPayload left behind the cut. With both 0x00 and 0xFF
                // there, a read past the declared length meets all zeros once and all ones once.
                std::memset(r.info->dynMetadata.payload + n, tail,
                            sizeof(r.info->dynMetadata.payload) - n);
                EXPECT_EQ(Run(r), 0) << "length " << n;
            }
        }
    }
    // The decoder's counts never exceed their arrays, whatever the cut.
    for (size_t n = 0; n <= full.size(); ++n) {
        auto md = std::make_unique<hdmd::DynMetadata>();
        // All ones behind the cut would push any count field read from there to its largest value.
        std::memset(md->payload, 0xFF, sizeof(md->payload));
        std::memcpy(md->payload, full.data(), n);
        md->payloadLength = static_cast<int32_t>(n);
        // Starts zeroed, so a non-zero slot after decoding was written by the decoder.
        tavrel::CuvaMetadata m{};
        DecodeDynMetadata(md.get(), md->payloadLength, m);
        EXPECT_LE(m.tone_mapping_param_num, 2u) << n;
        EXPECT_LE(m.P3Spline_num[0], 2u) << n;
        EXPECT_LE(m.P3Spline_num[1], 2u) << n;
        EXPECT_LE(m.color_saturation_num, 7u) << n;
        // A count of at most 7 uses slots 0 to 6; the slots from 7 on must stay zero.
        for (int k = 7; k < tavrel::kSaturationSlots; ++k) {
            EXPECT_EQ(m.color_saturation_gain[k], 0u) << n;
        }
    }
}

TEST_F(Hostile, NonFiniteAndAbsurdLuminances) {
    // 1e-320 is subnormal, below the smallest normal double of about 2.2e-308.
    const double values[] = {kNaN,   -kNaN,   kInf,  -kInf,
                             -1.0,   0.0,     -0.0,  1e-320,
                             202.99, 4000.01, 1e300, std::numeric_limits<double>::max()};
    for (uint32_t type = 0; type <= 5; ++type) {
        for (double v : values) {
            // The value goes in as the peak here and as both minimum luminances below, so all of
            // them are extreme at once.
            Records r(type, type == 4 ? 3 : 0, v);
            r.cfg->staticMinDisplayLum = v;
            r.cfg->cuvaMinDisplayLum = v;
            r.SetPayload(Longest());
            EXPECT_EQ(Run(r), 0) << "type " << type << " luminance " << v;
        }
    }
}

TEST_F(Hostile, MasteringPeaksOfEveryRange) {
    // The last two values straddle the signed range: read as a 32-bit int, 0xFFFFFFFF would be -1.
    for (uint32_t lum : {0u, 1u, 999u, 1000u, 10000u, 10001u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        for (uint32_t type = 0; type <= 4; ++type) {
            Records r(type, type == 4 ? 3 : 0);
            r.info->staticMetadata.maxMasteringLum = lum;
            r.SetPayload(Longest());
            EXPECT_EQ(Run(r), 0) << "type " << type << " mastering " << lum;
        }
    }
}

TEST_F(Hostile, ContentTypesBeyondTheKnownKeepTheTables) {
    for (uint32_t type : {5u, 6u, 7u, 255u, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        // A type 0 frame before each value makes the first frame of the pair below a real change
        // of type.
        Records first(0, 0);
        first.SetPayload(Longest());
        ASSERT_EQ(Run(first), 0);
        // Twice: once as a change of type, once with the type unchanged.
        for (int i = 0; i < 2; ++i) {
            Records r(type, 0);
            r.SetPayload(Longest());
            EXPECT_EQ(Run(r), 0) << "type " << type;
        }
    }
}

TEST_F(Hostile, TableModesBeyondTheKnownKeepTheLumaTables) {
    for (uint32_t lutMode : {2u, 4u, 0x80000000u, 0xFFFFFFFFu}) {
        for (uint32_t type = 0; type <= 4; ++type) {
            // Primes the engine with a lutMode 0 frame of the same content type, so only the table
            // mode differs in the next frame.
            Records prime(type, 0);
            prime.SetPayload(Longest());
            ASSERT_EQ(Run(prime), 0);
            // A new block filled with the pattern again, not the one the priming frame wrote.
            Records r(type, lutMode);
            r.SetPayload(Longest());
            EXPECT_EQ(Run(r), 0) << "type " << type << " lutMode " << lutMode;
        }
    }
}

TEST_F(Hostile, LumaTablesFromTheEmptyCurveOfANewEngine) {
    // Before any lutMode 0 frame the curve is all zero, so its base curve is 0/0 everywhere.
    for (uint32_t type = 0; type <= 5; ++type) {
        // Replaces the engine for each type, as a lutMode 0 frame or an earlier round would leave
        // state behind. No InitHdrAlgos follows, so the frame runs on an engine that was only
        // created.
        ASSERT_EQ(CreateHdrAlgos(), 0);
        model_.OnCreate();
        Records r(type, 1);
        r.SetPayload(Longest());
        EXPECT_EQ(Run(r), 0) << "type " << type;
    }
}

TEST_F(Hostile, SdrFlagWithEveryTableMode) {
    for (uint32_t lutMode : {0u, 1u, 2u, 3u, 4u, 0xFFFFFFFFu}) {
        for (uint32_t type : {0u, 2u, 4u, 9u}) {
            tavrel_test::LogCapture log;
            Records r(type, lutMode);
            r.calib->hdrFlag = 0;
            r.SetPayload(Longest());
            // With hdrFlag 0 the table mode alone decides: mode 3 is accepted for each of these
            // content types, even 9, and the other modes are refused.
            const int want = lutMode == 3 ? 0 : -1;
            EXPECT_EQ(Run(r), want) << "type " << type << " lutMode " << lutMode;
            EXPECT_EQ(log.count("[ProcessHdrAlgos]: [ProcessHdrAlgos,68 IBA], invalid SDR "
                                "content infor, return!"),
                      want == 0 ? 0 : 1);
        }
    }
    // Any non-zero flag is HDR.
    for (uint32_t flag : {2u, 0xFFFFFFFFu}) {
        Records r(0, 1);
        r.calib->hdrFlag = flag;
        r.SetPayload(Longest());
        EXPECT_EQ(Run(r), 0);
    }
}

TEST(HostileLifecycle, CallsWithoutAnEngine) {
    // Clears whatever an earlier test left; the result depends on that and is not checked. The
    // capture starts afterwards, so it counts only the second destroy.
    DestroyHdrAlgos();
    tavrel_test::LogCapture log;
    EXPECT_EQ(DestroyHdrAlgos(), -1);
    EXPECT_EQ(log.count("[DestroyHdrAlgos]: [DestroyHdrAlgos:95 IBA] cannot find HDRAlgos"), 1);

    Records r(0, 0);
    r.SetPayload(Longest());
    const hdmd::HdrRegister before = *r.reg;
    hdmd::ScreenInfo screen{1};
    // Drops the line from the failed destroy, so the two errors counted below belong to
    // InitHdrAlgos and ProcessHdrAlgos.
    log.clear();
    EXPECT_EQ(InitHdrAlgos(&screen), -1);
    EXPECT_EQ(ProcessHdrAlgos(r.cfg.get(), r.info.get(), r.calib.get(), r.reg.get()), -1);
    EXPECT_EQ(std::memcmp(&before, r.reg.get(), sizeof(before)), 0);
    int errors = 0;
    for (const tavrel_test::LogLine& l : log.lines()) {
        errors += l.level == tavrel::kLogError ? 1 : 0;
    }
    EXPECT_EQ(errors, 2) << "each refused call logs one error";

    // A second create replaces the engine; the frame after it sees a fresh one.
    ASSERT_EQ(CreateHdrAlgos(), 0);
    ASSERT_EQ(CreateHdrAlgos(), 0);
    // A new model without OnInit matches the engine, which has been created but not initialised.
    tavrel_check::EntryModel model;
    const hdmd::HdrRegister b2 = *r.reg;
    ASSERT_EQ(ProcessHdrAlgos(r.cfg.get(), r.info.get(), r.calib.get(), r.reg.get()), 0);
    // The switches are content type, hdrFlag and lutMode, written out by hand; they must agree
    // with what Records r(0, 0) holds.
    EXPECT_EQ(model.OnFrame({0, 1, 0}, r.info->dynMetadata.payload,
                            r.info->dynMetadata.payloadLength, b2, *r.reg),
              "");
    EXPECT_EQ(DestroyHdrAlgos(), 0);
    // Two creates need only one destroy: the second create left no earlier engine behind to be
    // found.
    EXPECT_EQ(DestroyHdrAlgos(), -1);
}

}  // namespace
