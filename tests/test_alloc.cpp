// A frame allocates nothing: after warm-up, ProcessHdrAlgos over every content type and table
// mode, and RefreshLut over its parameter sets, perform no heap allocation. This executable
// replaces the global operator new family and, outside sanitizer builds (whose runtimes own
// malloc), the C allocation functions, and counts every call made while counting is armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "tavrel/TavrelAlgo.h"
#include "tavrel/TavrelMgr.h"
#include "tavrel/log.h"
#include "testing/FrameRecords.h"
#include "testing/LogCapture.h"
#include "testing/SeedStreams.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVREL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TAVREL_TEST_SANITIZED 1
#endif
#endif

#if !defined(TAVREL_TEST_SANITIZED) && defined(__GLIBC__)
// __GLIBC__ is defined by the C library's headers, so this test has to come after the includes.
#define TAVREL_TEST_COUNTS_MALLOC 1
#endif

namespace {

// Both counters are constant-initialized, so allocations made by other static initializers before
// main already find them valid. Allocations made while gArmed is false leave no trace.
std::atomic<bool> gArmed{false};
std::atomic<long> gAllocations{0};

void Note() {
    if (gArmed.load(std::memory_order_relaxed)) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void NoteNew();

// A request for 0 bytes becomes 1, because malloc(0) may return null and that would be taken here
// for exhaustion and thrown as bad_alloc.
void* Allocate(std::size_t n) {
    NoteNew();
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

// posix_memalign reports failure through its return value, so that is tested rather than the
// pointer.
void* AllocateAligned(std::size_t n, std::align_val_t a) {
    NoteNew();
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(a), n == 0 ? 1 : n) != 0) {
        throw std::bad_alloc();
    }
    return p;
}

// With the C functions replaced they do the counting, and operator new is counted through them.
void NoteNew() {
#ifndef TAVREL_TEST_COUNTS_MALLOC
    Note();
#endif
}

}  // namespace

void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
// The nothrow forms call malloc themselves: Allocate throws on failure, which would end the
// program inside a noexcept function, whereas here the caller gets null.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    NoteNew();
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    NoteNew();
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return AllocateAligned(n, a);
}
// Every form of delete ends in free, since each operator new above takes its block from malloc or
// posix_memalign and free accepts both. Size and alignment are not needed.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

#ifdef TAVREL_TEST_COUNTS_MALLOC
// glibc's own entry points, which the replacements forward to.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

// Forwarding to std::malloc would come straight back here and recurse without end, hence the
// __libc_ name. The call is counted even if it then fails.
void* malloc(std::size_t n) {
    Note();
    return __libc_malloc(n);
}
void* calloc(std::size_t c, std::size_t n) {
    Note();
    return __libc_calloc(c, n);
}
// Counts one for every call, including one that resizes the block in place.
void* realloc(void* p, std::size_t n) {
    Note();
    return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t a, std::size_t n) {
    Note();
    return __libc_memalign(a, n);
}
// Failure is returned as an error code, and *out is written only on success.
int posix_memalign(void** out, std::size_t a, std::size_t n) {
    Note();
    void* p = __libc_memalign(a, n);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
// Not counted: only obtaining memory is measured. It must be replaced along with the others so
// that blocks go back to the allocator they came from.
void free(void* p) {
    __libc_free(p);
}
}
#endif

namespace {

// Counts log lines without allocating, so that logging frames can be measured too.
std::atomic<int> gLogLines{0};
// LogCapture would not do here, as it stores strings in a vector and its own allocations would be
// counted.
void CountingSink(void*, int, int, unsigned, const char*, const char*) {
    ++gLogLines;
}

// Counting lasts as long as the object's scope. The total is zeroed before arming, and it survives
// the destructor until the next Armed.
struct Armed {
    Armed() {
        gAllocations = 0;
        gArmed = true;
    }
    ~Armed() { gArmed = false; }
};

// Types 0 and 1 take all 13 seed streams in each of 5 table modes, 2 * 5 * 13 = 130 frames; types
// 2 to 5 take one payload per mode, 4 * 5 = 20. With the one added at the end that makes 151.
std::vector<tavrel_test::Frame> EveryKindOfFrame() {
    std::vector<tavrel_test::Frame> frames;
    std::vector<std::vector<uint8_t>> payloads;
    for (const tavrel_seed::Stream& s : tavrel_seed::SeedStreams()) {
        payloads.push_back(tavrel_seed::Encode(s));
    }
    std::vector<uint8_t> sdr(1024);
    for (size_t i = 0; i < sdr.size(); ++i) {
        // The cast wraps modulo 256: the bytes run 1, 3, ... 255 and start again at i = 128, so
        // none of them is zero.
        sdr[i] = static_cast<uint8_t>(2 * i + 1);
    }
    for (uint32_t type = 0; type <= 5; ++type) {
        for (uint32_t lutMode = 0; lutMode <= 4; ++lutMode) {
            for (const std::vector<uint8_t>& p : payloads) {
                tavrel_test::Frame f(type, 1000.0, lutMode);
                f.SetPayload(type == 4 ? sdr : p);
                frames.push_back(f);
                if (type != 0 && type != 1) {
                    break;  // only CUVA frames read the bitstream
                }
            }
        }
    }
    tavrel_test::Frame refused(0, 1000.0, 1);
    refused.calib.hdrFlag = 0;
    frames.push_back(refused);
    return frames;
}

TEST(Alloc, FramesAllocateNothingAfterWarmUp) {
    std::vector<tavrel_test::Frame> frames = EveryKindOfFrame();
    hdmd::HdrRegister reg{};
    tavrel::SetLogSink(&CountingSink, nullptr);
    // Destroying first keeps the create below independent of whatever ran earlier in this process.
    DestroyHdrAlgos();
    ASSERT_EQ(CreateHdrAlgos(), 0);
    hdmd::ScreenInfo screen{1};
    ASSERT_EQ(InitHdrAlgos(&screen), 0);
    for (tavrel_test::Frame& f : frames) {  // warm-up
        ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg);
    }
    long counted;
    {
        Armed armed;
        // The second round starts right after an InitHdrAlgos, so frames that follow a
        // re-initialization are measured, as is that call itself.
        for (int round = 0; round < 2; ++round) {
            for (tavrel_test::Frame& f : frames) {
                ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg);
            }
            InitHdrAlgos(&screen);
        }
        // Read while still armed, but checked only after the scope, so that nothing the test
        // framework allocates can enter the count.
        counted = gAllocations.load();
    }
    DestroyHdrAlgos();
    tavrel::SetLogSink(nullptr, nullptr);
    EXPECT_EQ(counted, 0) << "heap allocations during " << 2 * frames.size() << " frames";
    // Shows that the logging path really ran. The warm-up's lines count towards it too.
    EXPECT_GT(gLogLines.load(), 0);
}

TEST(Alloc, RefreshAllocatesNothingAfterWarmUp) {
    auto engine = std::make_unique<tavrel::TavrelAlgo>();
    tavrel::SetLogSink(&CountingSink, nullptr);
    hdmd::StaticMetadata md{};
    md.maxMasteringLum = 1000;
    md.maxCll = 800;
    md.maxFall = 200;
    hdmd::StaticMetadata lost{};
    tavrel_test::Frame frame(2, 1000.0, 1);
    hdmd::HdrRegister reg{};
    // One pass makes 2 * 3 * 3 * 2 = 36 Process calls, each preceded by a refresh if
    // CheckRefreshLut returns 1. The same lambda serves as warm-up and as measured run, so both go
    // through the same parameter sequence on the same engine.
    auto runAll = [&] {
        for (uint32_t screen : {1u, 2u}) {
            hdmd::ScreenInfo info{screen};
            engine->Init(info);
            for (uint32_t lutMode : {0u, 1u, 2u}) {
                for (uint32_t strength : {1u, 2u, 3u}) {
                    for (unsigned avgMode : {0u, 2u}) {
                        hdmd::HdrCalibParam p{strength, 1, lutMode, {}, 1 + avgMode % 2};
                        if (engine->CheckRefreshLut(p) == 1) {
                            // Average mode 0 refreshes from the filled metadata, mode 2 from the
                            // all-zero record.
                            engine->RefreshLut(avgMode == 0 ? md : lost, 300, avgMode, p);
                        }
                        engine->Process(frame.info, frame.calib, frame.cfg, reg);
                    }
                }
            }
        }
    };
    runAll();  // warm-up
    long counted;
    {
        Armed armed;
        runAll();
        counted = gAllocations.load();
    }
    tavrel::SetLogSink(nullptr, nullptr);
    EXPECT_EQ(counted, 0) << "heap allocations during refreshes";
}

// Guards the two tests above, whose expected zero is also what a counter that never counts would
// give.
TEST(Alloc, TheCounterSeesAllocations) {
    long counted;
    {
        Armed armed;
        std::vector<int>* v = new std::vector<int>(10);
        delete v;
#ifdef TAVREL_TEST_COUNTS_MALLOC
        // Through a volatile pointer: clang removes a malloc whose block is freed unused.
        void* volatile block = std::malloc(16);
        std::free(block);
#endif
        counted = gAllocations.load();
    }
#ifdef TAVREL_TEST_COUNTS_MALLOC
    // One for the vector object, one for its ten ints and one for the malloc. The two operator new
    // calls reach Note only through malloc, so neither is counted twice.
    EXPECT_EQ(counted, 3);
#else
    EXPECT_EQ(counted, 2);
#endif
}

}  // namespace
