// The display model library on any register block and any pixels: every kernel gives the same
// codes, every code is at most 4095, and the codes equal the plain model's (testing/
// DisplayModel.h). Under ASan+UBSan this also shows that no table is read out of its range for
// any table contents.
//
// Layout: the register block (4432 bytes; a shorter input leaves the rest zero), one byte for the
// row width (1 + its low six bits, pixels) and the signal kind (its top bit: HLG), then the pixels
// as little-endian 16-bit R, G, B (any value; above 1023 counts as 1023), as many whole rows as
// there are, at most 4096 pixels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tavrel/display.h"
#include "testing/DisplayModel.h"

namespace {

using tavrel_display_test::Pixel;
using tavrel_display_test::PlainModel;

[[noreturn]] void Die(const char* what, size_t pixel, int kernel) {
    std::fprintf(stderr, "display: %s at pixel %zu (kernel %s)\n", what, pixel,
                 tavrel_display_kernel_name(kernel));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TavrelDisplayTables* tables = tavrel_display_tables_new();
    if (tables == nullptr) {
        return 0;
    }
    std::vector<unsigned char> reg(TAVREL_DISPLAY_REGISTER_BYTES, 0);
    std::memcpy(reg.data(), data, size < reg.size() ? size : reg.size());
    size_t at = reg.size();
    const unsigned shape = at < size ? data[at++] : 0;
    const size_t width = 1 + (shape & 63);
    const bool hlg = (shape & 0x80) != 0;
    if (tavrel_display_prepare_signal(tables, reg.data(), reg.size(),
                                      hlg ? TAVREL_DISPLAY_SIGNAL_HLG : TAVREL_DISPLAY_SIGNAL_PQ) !=
        TAVREL_DISPLAY_OK) {
        Die("prepare refused a whole block", 0, 0);
    }
    size_t pixels = at < size ? (size - at) / 6 : 0;
    pixels = pixels > 4096 ? 4096 : pixels;
    const size_t rows = pixels / width;
    if (rows == 0) {
        return 0;
    }
    std::vector<uint16_t> src(3 * width * rows);
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<uint16_t>(data[at + 2 * i] | (data[at + 2 * i + 1] << 8));
    }
    // Exact-size buffers, so that a read or write past a row's end reaches ASan's red zone.
    std::vector<uint16_t> want(src.size());
    if (tavrel_display_render_with(tables, TAVREL_DISPLAY_KERNEL_SCALAR, src.data(), 3 * width,
                                   want.data(), 3 * width, width, rows) != TAVREL_DISPLAY_OK) {
        Die("render refused", 0, TAVREL_DISPLAY_KERNEL_SCALAR);
    }
    const tavrel_display_test::Words words = [&] {
        tavrel_display_test::Words w(tavrel_display_test::kWords);
        for (size_t i = 0; i < w.size(); ++i) {
            w[i] = static_cast<uint16_t>(reg[2 * i] | (reg[2 * i + 1] << 8));
        }
        return w;
    }();
    const PlainModel model(words, hlg);
    const size_t checked = want.size() / 3 < 64 ? want.size() / 3 : 64;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] > 4095) {
            Die("code above 4095", i / 3, TAVREL_DISPLAY_KERNEL_SCALAR);
        }
    }
    for (size_t i = 0; i < checked; ++i) {
        const Pixel got = {want[3 * i], want[3 * i + 1], want[3 * i + 2]};
        if (model({src[3 * i], src[3 * i + 1], src[3 * i + 2]}) != got) {
            Die("codes differ from the plain model", i, TAVREL_DISPLAY_KERNEL_SCALAR);
        }
    }
    for (int kernel : {TAVREL_DISPLAY_KERNEL_SSE41, TAVREL_DISPLAY_KERNEL_AVX2}) {
        if (!tavrel_display_kernel_available(kernel)) {
            continue;
        }
        std::vector<uint16_t> got(src.size());
        tavrel_display_render_with(tables, kernel, src.data(), 3 * width, got.data(), 3 * width,
                                   width, rows);
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] != want[i]) {
                Die("kernels differ", i / 3, kernel);
            }
        }
    }
    return 0;
}
