// SDR content table decoder: the payload bytes, one table entry each, copied in order.
#include <cstring>

#include "metadata/BitReaderInternal.h"

namespace {

// The engine's SDR content table, the destination the frame path passes.
constexpr int kSdrTableSize = 1024;

}  // namespace

int DecodeSdrMetadata(hdmd::DynMetadata* md, int length, unsigned char* table) {
    // Reading the payload 8 bits at a time with the bit reader is a plain byte copy: the end stop
    // only freezes the window after the last byte, which is never read again.
    int count = tavrel::metadata::ClampPayloadLength(length);
    if (count > kSdrTableSize) {
        count = kSdrTableSize;
    }
    if (count == 0 || md == nullptr || table == nullptr) {
        return 0;
    }
    std::memcpy(table, md->payload, static_cast<size_t>(count));
    return 0;
}
