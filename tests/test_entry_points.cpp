// The four exported entry points: results, log lines word for word, and what each path touches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tavrel/TavrelMgr.h"
#include "testing/FrameRecords.h"
#include "testing/LogCapture.h"

namespace {

using tavrel_test::Frame;
using tavrel_test::LogCapture;

// Runs the create, init, process and destroy calls against the single engine they share, and
// compares return codes, captured log text and register bytes. The fixture destroys a leftover
// engine before and after each test, so a test starts with none and creates its own. Frame
// supplies the records for a process call, and LogCapture collects the lines that are matched with
// these constants. Whether a call wrote the register block is read from filler bytes or from
// degammaLut[256].
const char kEnterCreate[] = "[CreateHdrAlgos]: [CreateHdrAlgos 30 IBA] enter";
const char kEnterInit[] = "[InitHdrAlgos]: [InitHdrAlgos 45 IBA] enter";
const char kEnterProcess[] = "[ProcessHdrAlgos]: [ProcessHdrAlgos 64 IBA] enter";
const char kInvalidSdr[] =
    "[ProcessHdrAlgos]: [ProcessHdrAlgos,68 IBA], invalid SDR content infor, return!";
const char kLoseCuva[] = "[ProcessHdrAlgos]: [ProcessHdrAlgos,73 IBA], lose CUVA metadata.";
const char kLoseHdr10[] = "[ProcessHdrAlgos]: [ProcessHdrAlgos,79 IBA], lose HDR10 metadata.";
const char kEnterDestroy[] = "[DestroyHdrAlgos]: [DestroyHdrAlgos 92 IBA] enter.";
const char kNoInstance[] = "[DestroyHdrAlgos]: [DestroyHdrAlgos:95 IBA] cannot find HDRAlgos";

class EntryPoints : public ::testing::Test {
  protected:
    void SetUp() override {
        DestroyHdrAlgos();  // no instance left over from another test
        // Must follow the destroy call, which logs an enter line and, with no instance, an error
        // line too; either would end up in the lists the tests compare.
        log.clear();
    }
    void TearDown() override { DestroyHdrAlgos(); }
    LogCapture log;
};

TEST_F(EntryPoints, LifecycleAndItsLogLines) {
    ASSERT_EQ(CreateHdrAlgos(), 0);
    hdmd::ScreenInfo screen{1};
    ASSERT_EQ(InitHdrAlgos(&screen), 0);
    Frame f(2, 600, 1);
    hdmd::HdrRegister reg{};
    ASSERT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), 0);
    // 65536 proves that InitHdrAlgos reached this engine: SecondCreateReplacesTheEngine skips it
    // on the new engine and reads 0.
    EXPECT_EQ(reg.cfgWord0, 65536u);
    // 2017 is the last fine luma code, 1 + 32 * 63, where the coarse table takes over.
    EXPECT_EQ(reg.lumaSplit, 2017u);
    ASSERT_EQ(DestroyHdrAlgos(), 0);
    ASSERT_EQ(DestroyHdrAlgos(), -1);

    // The failed second destroy logs twice, its enter line and then the error, so six calls give
    // six lines only because the refused-free process call adds no warning.
    const std::vector<std::string> want = {kEnterCreate,  kEnterInit,    kEnterProcess,
                                           kEnterDestroy, kEnterDestroy, kNoInstance};
    EXPECT_EQ(log.texts(), want);
    for (const tavrel_test::LogLine& l : log.lines()) {
        EXPECT_EQ(l.type, 3);
        EXPECT_EQ(l.domain, 0xD0014A1u);
        EXPECT_EQ(l.tag, "TavrelAlgo");
        EXPECT_EQ(l.level, l.text == kNoInstance ? 6 : 4) << l.text;
    }
}

TEST_F(EntryPoints, SdrFrameWithoutSdrTableModeIsRefusedUntouched) {
    ASSERT_EQ(CreateHdrAlgos(), 0);
    // With hdrFlag 0 only lutMode 3 passes; the values here include its neighbours 2 and 4 and the
    // largest uint32_t.
    for (uint32_t lutMode : {0u, 1u, 2u, 4u, 0xffffffffu}) {
        Frame f(4, 600, lutMode);
        f.calib.hdrFlag = 0;
        hdmd::HdrRegister reg;
        // A filler that is neither 0 nor a table value makes a single written byte show up in the
        // loop below.
        std::memset(&reg, 0x5a, sizeof(reg));
        log.clear();
        EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), -1) << lutMode;
        for (size_t i = 0; i < sizeof(reg); ++i) {
            ASSERT_EQ(reinterpret_cast<const unsigned char*>(&reg)[i], 0x5a) << i;
        }
        EXPECT_EQ(log.texts(), (std::vector<std::string>{kEnterProcess, kInvalidSdr}));
        EXPECT_EQ(log.lines()[1].level, 6);
    }
    Frame f(4, 600, 3);
    f.calib.hdrFlag = 0;
    hdmd::HdrRegister reg{};
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), 0);
    EXPECT_EQ(reg.degammaLut[256], 4095u);
}

// Missing metadata is reported and the frame is processed all the same.
TEST_F(EntryPoints, MissingMetadataWarnsAndProcesses) {
    ASSERT_EQ(CreateHdrAlgos(), 0);
    // The rows show which fields count: types 0 and 1 look at dynValid alone, type 2 at the three
    // static flags alone, types 3 and 4 at none. A flag must equal 1, so 2 warns just as 0 does.
    struct Case {
        uint32_t type;
        uint32_t dynValid, metadataFlag, masteringFlag, contentLightFlag;
        const char* warning;  // null: none
    } cases[] = {
        {0, 0, 1, 1, 1, kLoseCuva},  {1, 2, 1, 1, 1, kLoseCuva},  {0, 1, 0, 0, 0, nullptr},
        {2, 1, 1, 1, 0, kLoseHdr10}, {2, 0, 0, 1, 1, kLoseHdr10}, {2, 1, 1, 2, 1, kLoseHdr10},
        {2, 0, 1, 1, 1, nullptr},    {3, 0, 0, 0, 0, nullptr},    {4, 0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The type 4 row passes with lutMode 1 because Frame's own hdrFlag stays in place; the
        // refusal test has to clear it.
        Frame f(c.type, 1000, 1);
        f.info.dynMetadata.dynValid = c.dynValid;
        f.info.staticMetadata.metadataFlag = c.metadataFlag;
        f.info.staticMetadata.masteringFlag = c.masteringFlag;
        f.info.staticMetadata.contentLightFlag = c.contentLightFlag;
        // Zeroed for each row, so the 4095 checked below can only come from this call.
        hdmd::HdrRegister reg{};
        log.clear();
        EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), 0);
        std::vector<std::string> want = {kEnterProcess};
        if (c.warning != nullptr) {
            want.push_back(c.warning);
        }
        // The entry point's own lines; the decoder reports the empty payload under its own tag.
        std::vector<std::string> got;
        for (const auto& line : log.lines()) {
            if (line.tag == "TavrelAlgo") {
                got.push_back(line.text);
            }
        }
        EXPECT_EQ(got, want) << "type " << c.type;
        EXPECT_EQ(reg.degammaLut[256], 4095u) << "frame not processed, type " << c.type;
    }
}

// Calls outside the expected order and null records fail cleanly with -1.
TEST_F(EntryPoints, NoInstanceAndNullRecordsAreRefused) {
    hdmd::ScreenInfo screen{1};
    Frame f(0, 1000, 0);
    hdmd::HdrRegister reg;
    std::memset(&reg, 0x11, sizeof(reg));
    EXPECT_EQ(InitHdrAlgos(&screen), -1);
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), -1);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&reg)[100], 0x11);
    EXPECT_EQ(log.lines().back().level, 6);

    ASSERT_EQ(CreateHdrAlgos(), 0);
    EXPECT_EQ(InitHdrAlgos(nullptr), -1);
    // One argument is null at a time and the others are valid, which ties each -1 to that
    // argument.
    EXPECT_EQ(ProcessHdrAlgos(nullptr, &f.info, &f.calib, &reg), -1);
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, nullptr, &f.calib, &reg), -1);
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, nullptr, &reg), -1);
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, nullptr), -1);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&reg)[100], 0x11);
    // The same records now succeed, so the refusals left the engine usable.
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), 0);
}

// A second create replaces the engine: the new one starts from its defaults.
TEST_F(EntryPoints, SecondCreateReplacesTheEngine) {
    ASSERT_EQ(CreateHdrAlgos(), 0);
    hdmd::ScreenInfo screen{1};
    // Only the first engine is initialised; if it survived the second create, cfgWord0 would read
    // 65536.
    ASSERT_EQ(InitHdrAlgos(&screen), 0);
    ASSERT_EQ(CreateHdrAlgos(), 0);
    Frame f(7, 1000, 0);
    hdmd::HdrRegister reg{};
    ASSERT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), 0);
    EXPECT_EQ(reg.cfgWord0, 0u);  // Init of the old engine is gone
    EXPECT_EQ(DestroyHdrAlgos(), 0);
    // The second destroy finds nothing, so the replaced engine was not kept beside the new one.
    EXPECT_EQ(DestroyHdrAlgos(), -1);
}

}  // namespace
