// The shared library unloaded without DestroyHdrAlgos releases its engine: loading it, creating
// an engine and unloading it again many times leaves the heap as it was. Under AddressSanitizer
// an engine left behind is also reported as a leak at exit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>

#include "tavrel/TavrelAlgo.h"

namespace {

using EntryPoint = int (*)();

// One load cycle: load, create an engine, unload.
void Cycle() {
    void* lib = dlopen(TAVREL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto create = reinterpret_cast<EntryPoint>(dlsym(lib, "CreateHdrAlgos"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create(), 0);
    ASSERT_EQ(dlclose(lib), 0);
    // The library really left the process, so its destructors ran.
    void* again = dlopen(TAVREL_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(again, nullptr);
    if (again != nullptr) {
        dlclose(again);
    }
}

TEST(Unload, EngineIsReleasedWhenTheLibraryIsUnloaded) {
    for (int i = 0; i < 3; ++i) {
        Cycle();  // warm-up: the loader's own caches
    }
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    const std::size_t before = mallinfo2().uordblks;
#endif
    constexpr int kCycles = 100;
    for (int i = 0; i < kCycles; ++i) {
        Cycle();
    }
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    const std::size_t after = mallinfo2().uordblks;
    // A leaked engine per cycle would add kCycles engines; allow less than one.
    EXPECT_LT(after, before + sizeof(tavrel::TavrelAlgo)) << "heap grew by " << after - before;
#endif
}

}  // namespace
