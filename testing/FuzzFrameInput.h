// The byte format in which the frame and refresh fuzz targets receive their records, with the
// matching writer for the seed generator. Every field starts with a selector byte: most selector
// values pick a common or boundary value from a small table, the top ones take the raw bits that
// follow, so that both valid frames and every bit pattern (NaN and infinite luminances, content
// types up to 2^32-1, any payload length) are a short mutation away.
#ifndef TAVREL_TESTING_FUZZ_FRAME_INPUT_H
#define TAVREL_TESTING_FUZZ_FRAME_INPUT_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tavrel/hdmd.h"
#include "testing/FrameRecords.h"

namespace tavrel_fuzz {

// Reads from the front; past the end every byte is 0.
class ByteSource {
  public:
    ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    uint64_t U64() { return static_cast<uint64_t>(U32()) | (static_cast<uint64_t>(U32()) << 32); }
    double F64() {
        const uint64_t bits = U64();
        double v;
        std::memcpy(&v, &bits, sizeof(v));
        return v;
    }
    void Bytes(uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            out[i] = U8();
        }
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class ByteSink {
  public:
    void U8(uint8_t v) { out.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void F64(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof(bits));
        U32(static_cast<uint32_t>(bits));
        U32(static_cast<uint32_t>(bits >> 32));
    }
    std::vector<uint8_t> out;
};

constexpr uint8_t kRaw = 0xF0;  // selectors from here on take raw bits

inline const double* LumTable(size_t* n) {
    static const double t[] = {0.0,
                               -0.0,
                               1.0,
                               100.0,
                               203.0,
                               500.0,
                               1000.0,
                               1200.0,
                               4000.0,
                               5000.0,
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               -1.0,
                               1e300,
                               4.9e-324};
    *n = sizeof(t) / sizeof(t[0]);
    return t;
}

// Any selector value below kRaw picks from the table (selector modulo its size).
inline uint32_t U32Field(ByteSource& s, const uint32_t* table, size_t n) {
    const uint8_t sel = s.U8();
    return sel < kRaw ? table[sel % n] : s.U32();
}

inline double LumField(ByteSource& s) {
    size_t n;
    const double* t = LumTable(&n);
    const uint8_t sel = s.U8();
    return sel < kRaw ? t[sel % n] : s.F64();
}

// Selector for a table value at index i, as the writer emits it.
inline uint8_t Pick(size_t i) {
    return static_cast<uint8_t>(i);
}

constexpr uint32_t kContentTypes[] = {0, 1, 2, 3, 4, 5};
constexpr uint32_t kLutModes[] = {0, 1, 2, 3, 4};
constexpr uint32_t kHdrFlags[] = {1, 0, 1, 1};
constexpr uint32_t kMastering[] = {1000, 4000, 10000, 0, 999, 10001, 1200, 600};
constexpr int32_t kLengths[] = {
    -1, 0, 1, 1024, hdmd::kDynPayloadCapacity, hdmd::kDynPayloadCapacity + 1, INT_MAX, INT_MIN};

using tavrel_test::FrameRecords;

// One frame's records. The payload count is coded separately from payloadLength so that the
// length may disagree with the bytes actually given.
inline void ReadFrame(ByteSource& s, FrameRecords& f) {
    std::memset(&f, 0, sizeof(f));
    f.cfg.contentType = U32Field(s, kContentTypes, 6);
    f.calib.hdrFlag = U32Field(s, kHdrFlags, 4);
    f.calib.lutMode = U32Field(s, kLutModes, 5);
    f.cfg.cuvaMaxDisplayLum = LumField(s);
    f.cfg.staticMaxDisplayLum = LumField(s);
    f.cfg.cuvaMinDisplayLum = LumField(s);
    f.cfg.staticMinDisplayLum = LumField(s);
    f.info.staticMetadata.maxMasteringLum = U32Field(s, kMastering, 8);
    const uint8_t flags = s.U8();
    f.info.dynMetadata.dynValid = (flags & 1) ? 0 : 1;
    f.info.staticMetadata.metadataFlag = (flags & 2) ? 0 : 1;
    f.info.staticMetadata.masteringFlag = (flags & 4) ? 0 : 1;
    f.info.staticMetadata.contentLightFlag = (flags & 8) ? 0 : 1;
    const size_t n = s.U16() % (hdmd::kDynPayloadCapacity + 1);
    s.Bytes(f.info.dynMetadata.payload, n);
    const uint8_t lenSel = s.U8();
    if (lenSel < 0xC0) {
        f.info.dynMetadata.payloadLength = static_cast<int32_t>(n);
    } else if (lenSel < kRaw) {
        f.info.dynMetadata.payloadLength = kLengths[lenSel % 8];
    } else {
        f.info.dynMetadata.payloadLength = static_cast<int32_t>(s.U32());
    }
}

// One frame of a fuzz input as the seed generator chooses it: indices into the value tables above
// and a payload; WriteFrame codes it in the byte format ReadFrame reads.
struct FrameInput {
    uint8_t contentType = 0;  // index into kContentTypes
    uint8_t hdrFlag = 0;      // index into kHdrFlags (0: HDR, 1: SDR)
    uint8_t lutMode = 0;      // index into kLutModes
    uint8_t cuvaPeak = 6;     // index into the luminance table (1000 nits)
    uint8_t staticPeak = 6;
    uint8_t mastering = 0;  // index into kMastering
    uint8_t missing = 0;    // flag bits: dynValid, metadataFlag, masteringFlag, contentLightFlag
    std::vector<uint8_t> payload;
};

inline void WriteFrame(ByteSink& w, const FrameInput& f) {
    w.U8(Pick(f.contentType));
    w.U8(Pick(f.hdrFlag));
    w.U8(Pick(f.lutMode));
    w.U8(Pick(f.cuvaPeak));
    w.U8(Pick(f.staticPeak));
    w.U8(Pick(0));
    w.U8(Pick(0));
    w.U8(Pick(f.mastering));
    w.U8(f.missing);
    w.U16(static_cast<uint16_t>(f.payload.size()));
    for (uint8_t b : f.payload) {
        w.U8(b);
    }
    w.U8(0);  // payloadLength = the payload's size
}

}  // namespace tavrel_fuzz

#endif  // TAVREL_TESTING_FUZZ_FRAME_INPUT_H
