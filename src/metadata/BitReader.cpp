// Exported bit reader over a caller's buffer; the window rules live in BitReaderInternal.h.
#include "metadata/BitReaderInternal.h"

void InitBs(BsInfo* bs, const unsigned char* data, int length) {
    if (bs == nullptr) {
        return;
    }
    // A null buffer is an empty one: nothing is loaded and every read gives 0.
    const int n = (data == nullptr || length < 0) ? 0 : length;
    const uintptr_t first = tavrel::metadata::ToAddress(data);
    const uintptr_t room = UINTPTR_MAX - first;
    const uintptr_t size = static_cast<uintptr_t>(n) < room ? static_cast<uintptr_t>(n) : room;
    // The buffer is its own storage: nothing outside the n bytes the caller vouches for is loaded.
    tavrel::metadata::InitState(*bs, data, n, {first, first + size});
}

uint32_t ShowBs(const BsInfo* bs, int bits) {
    return bs == nullptr ? 0u : tavrel::metadata::Show(*bs, bits);
}

int SkipBs(BsInfo* bs, int bits) {
    if (bs != nullptr) {
        tavrel::metadata::Skip(*bs, bits);
    }
    return bits;
}

uint32_t GetBs(BsInfo* bs, int bits) {
    return bs == nullptr ? 0u : tavrel::metadata::Get(*bs, bits);
}

unsigned int ConvertEndian(unsigned int value) {
    return ((value & 0x000000ffu) << 24) | ((value & 0x0000ff00u) << 8) |
           ((value & 0x00ff0000u) >> 8) | ((value & 0xff000000u) >> 24);
}
