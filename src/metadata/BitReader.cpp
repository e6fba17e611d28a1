// Exported bit reader over a caller's buffer; the window rules live in BitReaderInternal.h.
#include "metadata/BitReaderInternal.h"

void InitBs(BsInfo* bs, const unsigned char* data, int length) {
    const int n = length < 0 ? 0 : length;
    // The buffer is its own storage: nothing outside the n bytes the caller vouches for is loaded.
    const unsigned char* limit =
        tavrel::metadata::ToPointer(tavrel::metadata::ToAddress(data) + static_cast<uintptr_t>(n));
    tavrel::metadata::InitBsBounded(bs, data, n, data, limit);
}

uint32_t ShowBs(const BsInfo* bs, int bits) {
    return tavrel::metadata::Show(*bs, bits);
}

int SkipBs(BsInfo* bs, int bits) {
    tavrel::metadata::Skip(*bs, bits);
    return bits;
}

uint32_t GetBs(BsInfo* bs, int bits) {
    return tavrel::metadata::Get(*bs, bits);
}

unsigned int ConvertEndian(unsigned int value) {
    return ((value & 0x000000ffu) << 24) | ((value & 0x0000ff00u) << 8) |
           ((value & 0x00ff0000u) >> 8) | ((value & 0xff000000u) >> 24);
}
