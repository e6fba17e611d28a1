// The entry points from many threads at once: frames, screen changes and create/destroy cycles
// interleave freely. Run under ThreadSanitizer and AddressSanitizer, the test shows that the lock
// serialises every use of the engine and of the instance pointer (no data race), that no call
// runs on a freed engine (no use after free), and, through the frames' results, that no call sees
// a half-built engine: every accepted SDR frame yields exactly the block a lone engine gives for
// the same records, and every refusal is the logged "no engine" one. A second test runs separate
// engines and the decoders on separate threads: nothing is shared between instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavrel/TavrelAlgo.h"
#include "tavrel/TavrelMgr.h"
#include "tavrel/log.h"
#include "tavrel/metadata.h"
#include "testing/FrameRecords.h"
#include "testing/LogCapture.h"
#include "testing/SeedStreams.h"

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

// Thread t's session on its own engine: every seed stream as CUVA frames of both signal kinds
// and table modes 0 and 1, then static-metadata and SDR frames, starting at a different place
// for every thread.
std::vector<tavrel_test::Frame> Session(int t) {
    std::vector<tavrel_test::Frame> frames;
    for (const tavrel_seed::Stream& s : tavrel_seed::SeedStreams()) {
        for (uint32_t type : {0u, 1u}) {
            for (uint32_t lutMode : {0u, 1u}) {
                tavrel_test::Frame f(type, 300.0 + 500.0 * t, lutMode);
                f.SetPayload(tavrel_seed::Encode(s));
                frames.push_back(f);
            }
        }
    }
    frames.push_back(tavrel_test::Frame(2, 800.0, 0));
    frames.push_back(tavrel_test::Frame(3, 600.0, 1));
    tavrel_test::Frame sdr = SdrFrame(t);
    frames.push_back(sdr);
    std::rotate(frames.begin(), frames.begin() + 5 * t, frames.end());
    return frames;
}

std::vector<hdmd::HdrRegister> RunSession(std::vector<tavrel_test::Frame>& frames) {
    auto engine = std::make_unique<tavrel::TavrelAlgo>();
    hdmd::ScreenInfo screen{1};
    engine->Init(screen);
    std::vector<hdmd::HdrRegister> out(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        engine->Process(frames[i].info, frames[i].calib, frames[i].cfg, out[i]);
    }
    return out;
}

bool Same(const std::vector<hdmd::HdrRegister>& a, const std::vector<hdmd::HdrRegister>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(hdmd::HdrRegister)) == 0;
}

void Quiet(void*, int, int, unsigned, const char*, const char*) {}

TEST(Concurrency, SeparateEnginesAndDecodersShareNothing) {
    constexpr int kThreads = 4;
    tavrel::SetLogSink(&Quiet, nullptr);
    std::vector<std::vector<tavrel_test::Frame>> sessions;
    std::vector<std::vector<hdmd::HdrRegister>> alone;
    for (int t = 0; t < kThreads; ++t) {
        sessions.push_back(Session(t));
        alone.push_back(RunSession(sessions.back()));
    }
    const std::vector<uint8_t> longest = tavrel_seed::Encode(tavrel_seed::SeedStreams()[7]);
    tavrel_test::Frame carrier(0, 1000.0, 0);
    carrier.SetPayload(longest);
    tavrel::CuvaMetadata want{};
    ASSERT_EQ(
        DecodeDynMetadata(&carrier.info.dynMetadata, carrier.info.dynMetadata.payloadLength, want),
        0);

    tavrel::SetLogSink(&Quiet, nullptr);
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            if (!Same(RunSession(sessions[t]), alone[t])) {
                ++differing;
            }
            for (int i = 0; i < 200; ++i) {
                tavrel::CuvaMetadata got{};
                DecodeDynMetadata(&carrier.info.dynMetadata, carrier.info.dynMetadata.payloadLength,
                                  got);
                if (std::memcmp(&got, &want, sizeof(got)) != 0) {
                    ++differing;
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    tavrel::SetLogSink(nullptr, nullptr);
    EXPECT_EQ(differing.load(), 0);
}

}  // namespace
