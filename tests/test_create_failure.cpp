// CreateHdrAlgos when the engine cannot be allocated: no exception leaves the C interface, one
// error line is written and no engine is left, so later calls report the missing instance. This
// executable replaces the global operator new family with one that fails while armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tavrel/TavrelMgr.h"
#include "tavrel/log.h"
#include "testing/FrameRecords.h"
#include "testing/LogCapture.h"

namespace {

std::atomic<bool> gFail{false};

void* Allocate(std::size_t n) {
    void* p = gFail.load() ? nullptr : std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* AllocateNoThrow(std::size_t n) noexcept {
    return gFail.load() ? nullptr : std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(n);
}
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

namespace {

// A sink that allocates nothing, so that it works while every allocation fails.
struct Lines {
    int count = 0;
    int errors = 0;
    char last[8][256] = {};
    static void Log(void* user, int, int level, unsigned, const char*, const char* message) {
        Lines& l = *static_cast<Lines*>(user);
        std::strncpy(l.last[l.count % 8], message, sizeof(l.last[0]) - 1);
        ++l.count;
        l.errors += level == tavrel::kLogError ? 1 : 0;
    }
    bool Has(const char* text) const {
        for (int i = 0; i < count && i < 8; ++i) {
            if (std::strcmp(last[i], text) == 0) {
                return true;
            }
        }
        return false;
    }
};

TEST(CreateFailure, NoEngineOneErrorLineAndNoException) {
    DestroyHdrAlgos();
    // Failing with and without an engine already there: the old one is gone either way.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "engine existed" : "no engine");
        if (existing) {
            ASSERT_EQ(CreateHdrAlgos(), 0);
        }
        Lines lines;
        tavrel::SetLogSink(&Lines::Log, &lines);
        gFail = true;
        int result = 0;
        EXPECT_NO_THROW(result = CreateHdrAlgos());
        gFail = false;
        tavrel::SetLogSink(nullptr, nullptr);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(lines.errors, 1);
        EXPECT_TRUE(lines.Has("[CreateHdrAlgos]: creat HDRAlgo failed"));

        tavrel_test::LogCapture log;
        hdmd::ScreenInfo screen{1};
        EXPECT_EQ(InitHdrAlgos(&screen), -1);
        tavrel_test::Frame f(2, 600, 1);
        hdmd::HdrRegister reg{};
        EXPECT_EQ(ProcessHdrAlgos(&f.cfg, &f.info, &f.calib, &reg), -1);
        EXPECT_EQ(log.count("[InitHdrAlgos]: cannot find HDRAlgos"), 1);
        EXPECT_EQ(log.count("[ProcessHdrAlgos]: cannot find HDRAlgos"), 1);
        EXPECT_EQ(DestroyHdrAlgos(), -1);
    }
    // Once memory is back the engine is created as usual.
    ASSERT_EQ(CreateHdrAlgos(), 0);
    EXPECT_EQ(DestroyHdrAlgos(), 0);
}

}  // namespace
