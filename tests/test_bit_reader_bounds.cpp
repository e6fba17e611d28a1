// The exported bit reader over a caller's buffer: the record is exactly its seven members, the
// reader never loads outside [data, data + length) (exact heap blocks and guard zones show any
// stray access in the sanitizer build), lengths of 2^29 bytes and more are read to their end, and
// a record changed by someone else reads as zeros instead of reaching other memory.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tavrel/metadata.h"
#include "testing/Guarded.h"

namespace {

// A reader record with guard zones around it, over a buffer that is an exact heap block.
TEST(BitReaderBounds, ReadsStayInsideTheBufferAndTheRecord) {
    for (int align = 0; align < 4; ++align) {
        for (int length = 0; length <= 9; ++length) {
            SCOPED_TRACE("align " + std::to_string(align) + " length " + std::to_string(length));
            // The block starts on an 8-byte boundary; the buffer `align` bytes into it.
            auto block = std::make_unique<unsigned char[]>(static_cast<size_t>(align + length));
            unsigned char* data = block.get() + align;
            for (int i = 0; i < length; ++i) {
                data[i] = static_cast<unsigned char>(0x11 * (i + 1));
            }
            std::memset(block.get(), 0xEE, static_cast<size_t>(align));
            tavrel_check::Guarded<BsInfo> bs;
            InitBs(bs.get(), data, length);
            for (int i = 0; i < length; ++i) {
                EXPECT_EQ(GetBs(bs.get(), 8), data[i]) << "byte " << i;
            }
            // Past the end: the frozen window, never the bytes before the buffer.
            for (int k = 0; k < 4; ++k) {
                const uint32_t v = GetBs(bs.get(), 32);
                for (int b = 0; b < 4; ++b) {
                    EXPECT_NE((v >> (8 * b)) & 0xFFu, 0xEEu);
                }
            }
            EXPECT_TRUE(bs.Intact());
        }
    }
}

// A window frozen at the end stays frozen when bitsRead wraps around 2^32.
TEST(BitReaderBounds, FrozenWindowStaysFrozenWhenTheCountWraps) {
    auto block = std::make_unique<unsigned char[]>(2);
    block[0] = 0xA5;
    block[1] = 0x5A;
    BsInfo bs;
    InitBs(&bs, block.get(), 2);
    EXPECT_EQ(GetBs(&bs, 16), 0xA55Au);
    const BsInfo frozen = bs;
    for (int k = 0; k < 3; ++k) {
        SkipBs(&bs, INT_MAX);
    }
    SkipBs(&bs, 3);  // 16 + 3 * (2^31 - 1) + 3 = 2^32 + 2^31 + 16 bits: bitsRead wrapped
    EXPECT_EQ(bs.bitsRead, 0x80000010u);
    EXPECT_EQ(bs.next, frozen.next);
    EXPECT_EQ(bs.bitPos, frozen.bitPos);
    EXPECT_EQ(GetBs(&bs, 16), ShowBs(&frozen, 16));
}

// A record whose members were changed after InitBs gets no storage: its refills read zeros.
TEST(BitReaderBounds, AChangedRecordReadsZeros) {
    auto block = std::make_unique<unsigned char[]>(12);
    std::memset(block.get(), 0xFF, 12);
    BsInfo bs;
    InitBs(&bs, block.get(), 12);
    bs.bitsRead = 5;  // no longer what the window moved by
    GetBs(&bs, 32);
    GetBs(&bs, 32);
    EXPECT_EQ(GetBs(&bs, 32), 0u);
    EXPECT_EQ(GetBs(&bs, 32), 0u);
}

// A buffer of 2^29 bytes and more: 8 * length does not fit 32 bits, and the reader still moves
// and reaches the last bytes. The buffer is reserved address space; only touched pages exist.
TEST(BitReaderBounds, BuffersOfTwoToTheTwentyNinthBytesAndMore) {
    constexpr size_t kLength = (size_t{1} << 29) + 3;
    void* map = mmap(nullptr, kLength + 4096, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    unsigned char* data = static_cast<unsigned char*>(map) + 1;  // odd start
    const unsigned char head[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(data, head, sizeof(head));
    std::memcpy(data + kLength - 4, "\x9A\xBC\xDE\xF0", 4);
    data[kLength] = 0x77;  // just past the buffer: never read
    BsInfo bs;
    InitBs(&bs, data, static_cast<int>(kLength));
    EXPECT_EQ(GetBs(&bs, 32), 0x01020304u);
    EXPECT_EQ(GetBs(&bs, 32), 0x05060708u);
    // To 32 bits before the end, in whole 32-bit steps and the rest.
    uint64_t left = 8 * static_cast<uint64_t>(kLength) - 64 - 32;
    while (left > 0) {
        const int step = left > 0x40000000u ? 0x40000000 : static_cast<int>(left);
        SkipBs(&bs, step);
        left -= static_cast<uint64_t>(step);
    }
    EXPECT_EQ(GetBs(&bs, 32), 0x9ABCDEF0u);
    EXPECT_EQ(GetBs(&bs, 8), 0u);  // past the end: zeros, not the byte that follows
    munmap(map, kLength + 4096);
}

}  // namespace
