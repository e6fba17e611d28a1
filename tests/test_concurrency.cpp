// The entry points from many threads at once: frames, screen changes and create/destroy cycles
// interleave freely. Run under ThreadSanitizer and AddressSanitizer, the test shows that the lock
// serialises every use of the engine and of the instance pointer (no data race), that no call
// runs on a freed engine (no use after free), and, through the frames' results, that no call sees
// a half-built engine: every accepted SDR frame yields exactly the block a lone engine gives for
// the same records, and every refusal is the logged "no engine" one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavrel/TavrelMgr.h"
#include "tavrel/log.h"
#include "test_support.h"

namespace {

// Thread-safe log sink: counts the "no engine" refusals of ProcessHdrAlgos and checks that
// every line carries its function prefix.
struct SharedLog {
    std::mutex mu;
    int missingEngine = 0;
    int malformed = 0;
    static void Sink(void* user, int, int, unsigned, const char*, const char* msg) {
        auto* self = static_cast<SharedLog*>(user);
        std::lock_guard<std::mutex> g(self->mu);
        const std::string m = msg;
        if (m.rfind("[", 0) != 0 || m.find("]: ") == std::string::npos) {
            ++self->malformed;
        }
        if (m.rfind("[ProcessHdrAlgos]: ", 0) == 0 && m.find("cannot find HDRAlgos") != m.npos) {
            ++self->missingEngine;
        }
    }
};

// The records of thread t's SDR frame: an SDR content table of its own, so that two frames whose
// table builds overlapped would mix visibly. Content type 4 with lutMode 3 rebuilds every table
// it outputs from its own records, so the result depends on nothing but whether Init ran.
tavrel_test::Frame SdrFrame(int t) {
    tavrel_test::Frame f(4, 500.0, 3);
    f.calib.hdrFlag = (t % 2 == 0) ? 0 : 1;
    std::vector<uint8_t> table(128);
    for (size_t k = 0; k < table.size(); ++k) {
        table[k] = static_cast<uint8_t>((2 * k + 1) * (t + 1) / 4 + t);
    }
    f.SetPayload(table);
    return f;
}

// The block a lone, fresh engine gives for thread t's frame, with or without Init.
hdmd::HdrRegister Reference(int t, bool init) {
    EXPECT_EQ(CreateHdrAlgos(), 0);
    if (init) {
        hdmd::ScreenInfo screen{1};
        EXPECT_EQ(InitHdrAlgos(&screen), 0);
    }
    tavrel_test::Frame f = SdrFrame(t);
    hdmd::HdrRegister reg{};
    EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), 0);
    EXPECT_EQ(DestroyHdrAlgos(), 0);
    return reg;
}

TEST(Concurrency, EntryPointsFromManyThreads) {
    constexpr int kFrameThreads = 6;
    constexpr int kFramesPerThread = 150;
    constexpr int kCycles = 150;

    DestroyHdrAlgos();
    std::vector<hdmd::HdrRegister> plain, configured;
    for (int t = 0; t < kFrameThreads; ++t) {
        plain.push_back(Reference(t, false));
        configured.push_back(Reference(t, true));
    }
    // Init shows in the configuration words.
    ASSERT_NE(std::memcmp(&plain[0], &configured[0], sizeof(plain[0])), 0);

    SharedLog log;
    tavrel::SetLogSink(&SharedLog::Sink, &log);
    ASSERT_EQ(CreateHdrAlgos(), 0);

    std::atomic<bool> go{false};
    std::atomic<int> refused{0};
    std::atomic<int> wrong{0};
    std::atomic<int> destroyed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kFrameThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            for (int i = 0; i < kFramesPerThread; ++i) {
                tavrel_test::Frame f = SdrFrame(t);
                hdmd::HdrRegister reg{};
                const int ret = ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg);
                if (ret != 0) {
                    ++refused;
                    continue;
                }
                // The spare word is never written, so both sides hold their initial zero there.
                if (std::memcmp(&reg, &plain[t], sizeof(reg)) != 0 &&
                    std::memcmp(&reg, &configured[t], sizeof(reg)) != 0) {
                    ++wrong;
                }
            }
        });
    }
    // Screen changes.
    threads.emplace_back([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < kCycles; ++i) {
            hdmd::ScreenInfo screen{static_cast<uint32_t>(i % 3)};
            InitHdrAlgos(&screen);
        }
    });
    // Two threads that replace and destroy the engine.
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&, c] {
            while (!go.load()) {
            }
            for (int i = 0; i < kCycles; ++i) {
                EXPECT_EQ(CreateHdrAlgos(), 0);
                if ((i + c) % 3 == 0 && DestroyHdrAlgos() == 0) {
                    ++destroyed;
                }
                std::this_thread::yield();
            }
        });
    }
    go = true;
    for (std::thread& th : threads) {
        th.join();
    }
    tavrel::SetLogSink(nullptr, nullptr);

    EXPECT_EQ(wrong.load(), 0) << "a frame saw a half-built or shared engine";
    EXPECT_EQ(refused.load(), log.missingEngine) << "every refusal is a logged missing engine";
    EXPECT_EQ(log.malformed, 0);
    EXPECT_GT(destroyed.load(), 0);

    // The lifecycle ends consistent: the last thread left an engine (its last call was a create)
    // or not, and one destroy settles it.
    DestroyHdrAlgos();
    EXPECT_EQ(DestroyHdrAlgos(), -1);
}

}  // namespace
