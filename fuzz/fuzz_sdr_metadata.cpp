// The SDR content table decoder on arbitrary bytes and counts. Input: one selector byte for the
// count, then the payload. The destination is an exact 1024-byte heap block (the engine's table
// size) filled with a pattern: bytes 0..min(count, 1024)-1 must become the payload bytes, every
// other byte must keep the pattern, and nothing may be read outside the record.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tavrel/metadata.h"

namespace {

[[noreturn]] void Die(const char* what, long a, long b) {
    std::fprintf(stderr, "invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

constexpr size_t kTable = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t sel = data[0];
    auto md = std::make_unique<hdmd::DynMetadata>();
    std::memset(md.get(), 0, sizeof(*md));
    const size_t n = size - 1 < sizeof(md->payload) ? size - 1 : sizeof(md->payload);
    std::memcpy(md->payload, data + 1, n);
    static const int kCounts[] = {-5,
                                  -1,
                                  INT_MIN,
                                  0,
                                  1,
                                  1023,
                                  1024,
                                  1025,
                                  hdmd::kDynPayloadCapacity,
                                  hdmd::kDynPayloadCapacity + 1,
                                  INT_MAX};
    int count;
    if (sel < 0xC0) {
        count = static_cast<int>(n);
    } else if (sel < 0xC0 + 11) {
        count = kCounts[sel - 0xC0];
    } else {
        count = static_cast<int>(n) - (sel - 0xC0 - 11);  // shorter than the payload
    }
    md->payloadLength = count;

    std::unique_ptr<unsigned char[]> table(new unsigned char[kTable]);
    std::memset(table.get(), 0x7E, kTable);
    if (DecodeSdrMetadata(md.get(), count, table.get()) != 0) {
        Die("result", count, 0);
    }
    const size_t copied = count <= 0 ? 0 : (static_cast<size_t>(count) < kTable ? count : kTable);
    for (size_t k = 0; k < kTable; ++k) {
        const unsigned char want = k < copied ? md->payload[k] : 0x7E;
        if (table[k] != want) {
            Die("table byte", static_cast<long>(k), count);
        }
    }
    return 0;
}
