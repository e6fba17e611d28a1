// What a caller can check about one frame's register block without recomputing the curve: the
// limits of every table, the words with fixed values, the shape of the transfer tables (a NaN that
// reached one of them shows as a zero inside a rising table or at its top end), the SDR gain table
// (recomputed here from the SDR content table), and which parts must carry over unchanged from
// the engine's state before the frame. Shared by the fuzz targets and the hostile-input test.
#ifndef TAVREL_TESTING_FRAME_CHECKS_H
#define TAVREL_TESTING_FRAME_CHECKS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tavrel/hdmd.h"

namespace tavrel_check {

constexpr size_t kSpareOffset = offsetof(hdmd::HdrRegister, spare);
constexpr size_t kCopiedFrom = offsetof(hdmd::HdrRegister, cfgHead);
constexpr size_t kSdrTableSize = 1024;

inline const unsigned char* Bytes(const hdmd::HdrRegister& r) {
    return reinterpret_cast<const unsigned char*>(&r);
}

// Describes the first violation, printf style.
template <typename... A>
std::string Fail(const char* fmt, A... args) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), fmt, args...);
    return buf;
}

template <size_t N>
std::string CheckLimit(const char* name, const uint16_t (&t)[N], unsigned limit) {
    for (size_t i = 0; i < N; ++i) {
        if (t[i] > limit) {
            return Fail("%s[%zu] = %u above %u", name, i, t[i], limit);
        }
    }
    return {};
}

template <size_t N>
std::string CheckRising(const char* name, const uint16_t (&t)[N], unsigned first, unsigned last) {
    if (t[0] != first || t[N - 1] != last) {
        return Fail("%s ends %u..%u, expected %u..%u", name, t[0], t[N - 1], first, last);
    }
    for (size_t i = 1; i < N; ++i) {
        if (t[i] < t[i - 1]) {
            return Fail("%s falls at %zu: %u after %u", name, i, t[i], t[i - 1]);
        }
    }
    return {};
}

template <typename T>
bool SameField(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

inline bool AllZero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

inline hdmd::SegmentHeader Header(const uint16_t (&shift)[8], const uint16_t (&inEnd)[8],
                                  const uint16_t (&idxEnd)[8]) {
    hdmd::SegmentHeader h{};
    for (int s = 0; s < 8; ++s) {
        h.segShift[s] = shift[s];
        h.segInEnd[s] = inEnd[s];
        h.segIdxEnd[s] = idxEnd[s];
    }
    return h;
}

inline hdmd::SegmentHeader EotfHeader(bool sdr) {
    if (sdr) {
        return Header({2, 2, 2, 2, 2, 2, 2, 2}, {128, 256, 384, 512, 640, 768, 896, 1023},
                      {32, 64, 96, 128, 160, 192, 224, 256});
    }
    return Header({4, 4, 3, 3, 2, 2, 1, 0}, {224, 432, 472, 696, 776, 808, 902, 1023},
                  {14, 27, 32, 60, 80, 88, 135, 256});
}

inline hdmd::SegmentHeader OetfHeader(bool sdr) {
    if (sdr) {
        return Header({8, 8, 8, 8, 8, 8, 8, 8},
                      {8192, 16384, 24576, 32768, 40960, 49152, 57344, 65535},
                      {32, 64, 96, 128, 160, 192, 224, 256});
    }
    return Header({0, 3, 4, 5, 6, 7, 8, 9}, {3, 371, 515, 899, 1539, 6659, 17411, 65535},
                  {3, 49, 58, 70, 80, 120, 162, 256});
}

// Coarse SDR gain entry n (1..255) from the first 128 bytes of the SDR content table.
inline uint16_t SdrGain(const uint8_t* sdr, int n) {
    double g;
    if (n % 2 == 1) {
        g = static_cast<double>(sdr[(n - 1) / 2]) / n;
    } else {
        g = (static_cast<double>(sdr[n / 2 - 1]) + sdr[n / 2]) / (2.0 * n);
    }
    double v = g * 1024.0 + 0.5;
    int t = static_cast<int>(v);  // v is in 0..261121
    return static_cast<uint16_t>(t > 4096 ? 4096 : t);
}

// The input side of one frame, as the checker needs it.
struct FrameSwitches {
    uint32_t contentType;
    uint32_t hdrFlag;
    uint32_t lutMode;
};

// The engine state before a frame, as far as it shows in the register block: `prev` holds what
// the engine would copy out (bytes 0x0204 on; words 290-293 from the curve words), `sdr` its SDR
// content table (1024 bytes) before the frame, `initialised` whether Init ran since creation.
struct EngineBefore {
    const hdmd::HdrRegister* prev;
    const uint8_t* sdr;
    bool initialised;
};

// Checks the caller's block `out` after a frame that returned 0; `callerBefore` is the caller's
// block before the call and `sdrAfter` the SDR content table the frame worked with (the payload
// of a content type 4 frame, else the table before). Empty when everything holds.
inline std::string CheckFrame(const FrameSwitches& in, const EngineBefore& eng,
                              const uint8_t* sdrAfter, const hdmd::HdrRegister& callerBefore,
                              const hdmd::HdrRegister& out) {
    const hdmd::HdrRegister& prev = *eng.prev;
    const bool built = in.contentType <= 4;
    const bool sdrType = in.contentType == 4;
    std::string e;

    if (std::memcmp(Bytes(out) + kSpareOffset, Bytes(callerBefore) + kSpareOffset, 2) != 0) {
        return "bytes 0x0202-0x0203 were written";
    }
    if (out.cfgHead != 0 || out.cfgPad != 0 || out.curveWord2 != 0 || out.curveWord3 != 0) {
        return Fail("fixed words: cfgHead %u cfgPad %u word292 %u word293 %u", out.cfgHead,
                    out.cfgPad, out.curveWord2, out.curveWord3);
    }
    const uint32_t words[] = {out.cfgWord0,  out.cfgWord1,  out.cfgWord2,  out.cfgWord3,
                              out.cfgWord4,  out.cfgWord5,  out.cfgWord6,  out.cfgWord8,
                              out.cfgWord9,  out.cfgWord10, out.cfgWord11, out.cfgWord12,
                              out.cfgWord13, out.cfgWord14};
    const uint32_t expected[] = {65536, 4096, 1024, 5, 8, 10, 10, 2, 4, 64, 12, 21, 2, 2048};
    for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); ++i) {
        const uint32_t want = eng.initialised ? expected[i] : 0;
        if (words[i] != want) {
            return Fail("configuration word %zu is %u, expected %u", i, words[i], want);
        }
    }
    const uint32_t split = built ? (sdrType ? 0u : 2017u) : prev.lumaSplit;
    if (out.lumaSplit != split) {
        return Fail("lumaSplit %u, expected %u", out.lumaSplit, split);
    }

    // Curve words: lutMode 0 and 3 set the curve kind; lutMode 3 also the black code.
    const bool setsCurve = built && (in.lutMode == 0 || in.lutMode == 3);
    if (setsCurve ? out.curveType != 4 : out.curveType != prev.curveType) {
        return Fail("curveType %u (before %u, lutMode %u)", out.curveType, prev.curveType,
                    in.lutMode);
    }
    if (built && in.lutMode == 3
            ? out.minDisplayPqCode != 0
            : !(built && in.lutMode == 0) && out.minDisplayPqCode != prev.minDisplayPqCode) {
        return Fail("minDisplayPqCode %u (before %u, lutMode %u)", out.minDisplayPqCode,
                    prev.minDisplayPqCode, in.lutMode);
    }

    // Degamma: a rising table from 0 to 4095 (the PQ peak is above every screen peak); SDR
    // content gets the straight ramp.
    if (!(e = CheckRising("degammaLut", out.degammaLut, 0, 4095)).empty()) {
        return e;
    }
    if (sdrType) {
        for (int i = 0; i < hdmd::kDegammaSize; ++i) {
            const unsigned want = static_cast<unsigned>(i * 0.00390625 * 4095.0 + 0.5);
            if (out.degammaLut[i] != want) {
                return Fail("SDR degammaLut[%d] = %u, expected %u", i, out.degammaLut[i], want);
            }
        }
    }

    // Transfer tables: rebuilt for types 0..4, zero for every other type (a change of type wipes
    // them and nothing rebuilds them).
    if (built) {
        if (!SameField(out.eotfHeader, EotfHeader(sdrType)) ||
            !SameField(out.oetfHeader, OetfHeader(sdrType))) {
            return Fail("EOTF/OETF header not the one of content type %u", in.contentType);
        }
        if (!(e = CheckRising("eotfLut", out.eotfLut, 0, 65535)).empty() ||
            !(e = CheckRising("oetfLut", out.oetfLut, 0, 4095)).empty()) {
            return e;
        }
    } else if (!AllZero(&out.eotfHeader, sizeof(out.eotfHeader) + sizeof(out.eotfLut)) ||
               !AllZero(&out.oetfHeader, sizeof(out.oetfHeader) + sizeof(out.oetfLut))) {
        return Fail("EOTF/OETF not zero after a frame of content type %u", in.contentType);
    }

    // Luma tables.
    const bool keepLuma = !built || in.lutMode == 2 || in.lutMode > 3;
    if (keepLuma) {
        if (!SameField(out.lumaLutFine, prev.lumaLutFine) ||
            !SameField(out.lumaLutCoarse, prev.lumaLutCoarse)) {
            return Fail("luma tables changed (content type %u, lutMode %u)", in.contentType,
                        in.lutMode);
        }
    } else if (in.lutMode == 3) {
        for (int i = 0; i < hdmd::kLumaFineSize; ++i) {
            if (out.lumaLutFine[i] != 1024) {
                return Fail("SDR lumaLutFine[%d] = %u", i, out.lumaLutFine[i]);
            }
        }
        if (out.lumaLutCoarse[0] != 0) {
            return Fail("SDR lumaLutCoarse[0] = %u", out.lumaLutCoarse[0]);
        }
        for (int n = 1; n < hdmd::kLumaCoarseSize; ++n) {
            const uint16_t want = SdrGain(sdrAfter, n);
            if (out.lumaLutCoarse[n] != want) {
                return Fail("SDR lumaLutCoarse[%d] = %u, expected %u", n, out.lumaLutCoarse[n],
                            want);
            }
        }
    } else if (!(e = CheckLimit("lumaLutFine", out.lumaLutFine, 4095)).empty() ||
               !(e = CheckLimit("lumaLutCoarse", out.lumaLutCoarse, 4095)).empty()) {
        return e;
    }

    // Saturation: rebuilt by types 0..4; the fine entry 15 and coarse entry 0 sample the same
    // level, and so do the last four coarse entries.
    if (built) {
        if (!(e = CheckLimit("satLut", out.satLut, 4095)).empty()) {
            return e;
        }
        const uint16_t* s = out.satLut;
        if (s[15] != s[16] || s[268] != s[269] || s[269] != s[270] || s[270] != s[271]) {
            return "satLut entries that sample the same level differ";
        }
    } else if (!SameField(out.satLut, prev.satLut)) {
        return Fail("satLut changed by content type %u", in.contentType);
    }

    // The frame path never builds the chroma ratio tables.
    if (!SameField(out.chromaRatioLut0, prev.chromaRatioLut0) ||
        !SameField(out.chromaRatioLut1, prev.chromaRatioLut1) ||
        !SameField(out.chromaRatioLut2, prev.chromaRatioLut2)) {
        return "chroma ratio tables changed by a frame";
    }
    return {};
}

// The SDR content table after a frame: a content type 4 frame copies its payload (payloadLength
// cut to the payload capacity and then to the table, negative as 0) over the start of the table.
inline void NextSdrTable(uint32_t contentType, const uint8_t* payload, int32_t length,
                         const uint8_t* before, uint8_t* after) {
    std::memcpy(after, before, kSdrTableSize);
    if (contentType == 4 && length > 0) {
        const size_t n = length > static_cast<int32_t>(kSdrTableSize) ? kSdrTableSize
                                                                      : static_cast<size_t>(length);
        std::memcpy(after, payload, n);
    }
}

// Tracks, for the four entry points, the engine state a caller can know: the last block handed
// out, the SDR content table and whether Init ran.
class EntryModel {
  public:
    EntryModel() { OnCreate(); }

    void OnCreate() {
        std::memset(&prev_, 0, sizeof(prev_));
        std::memset(sdr_, 0, sizeof(sdr_));
        initialised_ = false;
    }
    void OnInit() { initialised_ = true; }

    // Checks a frame that returned 0 and advances the model. `payload` and `length` are the
    // frame's dynamic metadata payload and payloadLength.
    std::string OnFrame(const FrameSwitches& in, const uint8_t* payload, int32_t length,
                        const hdmd::HdrRegister& callerBefore, const hdmd::HdrRegister& out) {
        uint8_t sdrAfter[kSdrTableSize];
        NextSdrTable(in.contentType, payload, length, sdr_, sdrAfter);
        const EngineBefore eng{&prev_, sdr_, initialised_};
        std::string e = CheckFrame(in, eng, sdrAfter, callerBefore, out);
        std::memcpy(sdr_, sdrAfter, sizeof(sdr_));
        // The engine's state is now what it copied out; the degamma table and the spare word are
        // not part of it.
        std::memcpy(reinterpret_cast<unsigned char*>(&prev_) + kCopiedFrom,
                    Bytes(out) + kCopiedFrom, sizeof(prev_) - kCopiedFrom);
        return e;
    }

  private:
    hdmd::HdrRegister prev_;
    uint8_t sdr_[kSdrTableSize];
    bool initialised_ = false;
};

}  // namespace tavrel_check

#endif  // TAVREL_TESTING_FRAME_CHECKS_H
