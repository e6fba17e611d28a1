// A log sink that calls an entry point while another one is running on the same thread gets in
// past the recursive lock; such a call is refused (-1, one error line, nothing changed) and the
// outer call finishes as if the sink had done nothing. The sanitizer build turns a use of a
// destroyed engine into a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tavrel/TavrelMgr.h"
#include "tavrel/log.h"
#include "testing/FrameRecords.h"
#include "testing/LogCapture.h"

namespace {

enum class Action { kCreate, kInit, kProcess, kDestroy };

struct Sink {
    Sink(Action a, const char* t) : action(a), trigger(t) {}
    Action action;
    std::string trigger;  // the sink acts on the first line containing this text
    bool done = false;
    int nestedResult = 0;
    std::vector<std::string> lines;
    tavrel_test::Frame frame{2, 600, 1};
    hdmd::HdrRegister reg{};
    hdmd::ScreenInfo screen{1};

    static void Log(void* user, int, int, unsigned, const char*, const char* message) {
        Sink& s = *static_cast<Sink*>(user);
        s.lines.push_back(message);
        if (s.done || s.lines.back().find(s.trigger) == std::string::npos) {
            return;
        }
        s.done = true;
        switch (s.action) {
            case Action::kCreate:
                s.nestedResult = CreateHdrAlgos();
                break;
            case Action::kInit:
                s.nestedResult = InitHdrAlgos(&s.screen);
                break;
            case Action::kProcess:
                s.nestedResult =
                    ProcessHdrAlgos(&s.frame.cfg, &s.frame.info, &s.frame.calib, &s.reg);
                break;
            case Action::kDestroy:
                s.nestedResult = DestroyHdrAlgos();
                break;
        }
    }
};

// A CUVA frame whose payload has a wrong start code: the decoder logs while the engine is in use.
tavrel_test::Frame BadStartCodeFrame() {
    tavrel_test::Frame f(0, 1000, 0);
    f.SetPayload({0x00, 0x12, 0x34});
    return f;
}

// The register block and the log lines of the frame on an engine of its own.
hdmd::HdrRegister Reference(const tavrel_test::Frame& frame, std::vector<std::string>& lines) {
    tavrel_test::LogCapture log;
    tavrel_test::Frame f = frame;
    hdmd::HdrRegister reg;
    std::memset(&reg, 0x5C, sizeof(reg));
    EXPECT_EQ(CreateHdrAlgos(), 0);
    hdmd::ScreenInfo screen{1};
    EXPECT_EQ(InitHdrAlgos(&screen), 0);
    log.clear();
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), 0);
    lines = log.texts();
    EXPECT_EQ(DestroyHdrAlgos(), 0);
    return reg;
}

TEST(Reentry, SinkCallsFromInsideAFrameAreRefused) {
    struct Case {
        Action action;
        const char* name;
        const char* function;
    };
    const Case cases[] = {
        {Action::kCreate, "create", "CreateHdrAlgos"},
        {Action::kInit, "init", "InitHdrAlgos"},
        {Action::kProcess, "process", "ProcessHdrAlgos"},
        {Action::kDestroy, "destroy", "DestroyHdrAlgos"},
    };
    // The enter line comes before the lock is taken, the decoder's line while the engine runs.
    const char* triggers[] = {"ProcessHdrAlgos 64 IBA] enter", "system_start_code error"};
    const tavrel_test::Frame frame = BadStartCodeFrame();
    std::vector<std::string> expectedLines;
    const hdmd::HdrRegister expected = Reference(frame, expectedLines);
    for (const Case& c : cases) {
        for (const char* trigger : triggers) {
            SCOPED_TRACE(std::string(c.name) + " on \"" + trigger + "\"");
            DestroyHdrAlgos();
            ASSERT_EQ(CreateHdrAlgos(), 0);
            hdmd::ScreenInfo screen{1};
            ASSERT_EQ(InitHdrAlgos(&screen), 0);
            Sink sink(c.action, trigger);
            tavrel_test::Frame f = frame;
            hdmd::HdrRegister reg;
            std::memset(&reg, 0x5C, sizeof(reg));
            tavrel::SetLogSink(&Sink::Log, &sink);
            const int result = ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg);
            tavrel::SetLogSink(nullptr, nullptr);

            ASSERT_TRUE(sink.done);
            EXPECT_EQ(sink.nestedResult, -1);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::memcmp(&reg, &expected, sizeof(reg)), 0) << "outer frame changed";
            const std::string refusal =
                std::string("[") + c.function + "]: called from inside an entry point, refused";
            // The frame's own lines, with the refusal's one line in between.
            std::vector<std::string> others;
            int refusals = 0;
            for (const std::string& l : sink.lines) {
                if (l == refusal) {
                    ++refusals;
                } else {
                    others.push_back(l);
                }
            }
            EXPECT_EQ(refusals, 1);
            EXPECT_EQ(others, expectedLines);
            // Nothing was touched: the same engine goes on.
            tavrel::SetLogSink(nullptr, nullptr);
            std::memset(&reg, 0x5C, sizeof(reg));
            tavrel_test::LogCapture quiet;
            EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), 0);
            EXPECT_EQ(std::memcmp(&reg, &expected, sizeof(reg)), 0);
            EXPECT_EQ(DestroyHdrAlgos(), 0);
        }
    }
}

// A sink that calls again from the refusal's own line is refused without a further line.
TEST(Reentry, RefusalLinesDoNotRecurse) {
    struct Counter {
        int lines = 0;
        int refused = 0;
        static void Log(void* user, int, int, unsigned, const char*, const char*) {
            Counter& c = *static_cast<Counter*>(user);
            ++c.lines;
            c.refused += DestroyHdrAlgos() == -1 ? 1 : 0;
        }
    } counter;
    DestroyHdrAlgos();
    ASSERT_EQ(CreateHdrAlgos(), 0);
    tavrel::SetLogSink(&Counter::Log, &counter);
    hdmd::ScreenInfo screen{1};
    EXPECT_EQ(InitHdrAlgos(&screen), 0);
    tavrel::SetLogSink(nullptr, nullptr);
    // The enter line, then one refusal line whose nested call is refused silently.
    EXPECT_EQ(counter.lines, 2);
    EXPECT_EQ(counter.refused, 2);
    EXPECT_EQ(DestroyHdrAlgos(), 0);
}

}  // namespace
