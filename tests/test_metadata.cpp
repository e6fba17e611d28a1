// Metadata path: bit reader, CUVA decoder, SDR table copy and diagnostics.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/BitReaderInternal.h"
#include "metadata/CuvaDecoderInternal.h"
#include "tavrel/metadata.h"
#include "testing/BitWriter.h"
#include "testing/LogCapture.h"

namespace {

using tavrel::CuvaMetadata;
using tavrel_test::BitWriter;
using tavrel_test::LogCapture;
using tavrel_test::WriteCuvaMetadata;

// Size in bytes of the payload array in DynMetadata. Decoder lengths above it must behave exactly
// like it, which the hostile-length and SDR tests check with kCapacity + 1 and INT_MAX.
constexpr int kCapacity = hdmd::kDynPayloadCapacity;

// Starts every field at 0, so a field the decoder is not supposed to write shows up as a
// difference when a decoded record is compared with an expected one.
CuvaMetadata Cleared() {
    CuvaMetadata m;
    std::memset(&m, 0, sizeof(m));
    return m;
}

// Every member by name, for whole-record comparisons with a readable difference.
std::string Dump(const CuvaMetadata& m) {
    std::ostringstream o;
    // The same text must come out for equal records and differ for unequal ones, because the tests
    // compare two Dump strings instead of the structs. A field added to CuvaMetadata goes
    // unchecked until it is printed here.
    o << "start " << m.system_start_code << " stats " << m.minimum_maxrgb << ' ' << m.average_maxrgb
      << ' ' << m.variance_maxrgb << ' ' << m.maximum_maxrgb << " mode " << m.tone_mapping_mode
      << " sets " << m.tone_mapping_param_num << '\n';
    // Both loops run over the full array sizes, not over the counts in the record, so a stray
    // write to an unused set or segment also breaks a comparison.
    for (int i = 0; i < tavrel::kMaxParamSets; ++i) {
        // Base_flag is a uint8_t, which a stream would print as a character; int{} makes it appear
        // as a number.
        o << "set " << i << ": lum " << m.targeted_system_display_maximum_luminance[i] << " base "
          << int{m.Base_flag[i]} << " mp " << m.mp[i] << " mm " << m.mm[i] << " ma " << m.ma[i]
          << " mb " << m.mb[i] << " mn " << m.mn[i] << " K " << m.K1[i] << ' ' << m.K2[i] << ' '
          << m.K3[i] << " delta " << m.Deltamode[i] << ' ' << m.Delta[i] << " spline "
          << m.P3Spline_flag[i] << ' ' << m.P3Spline_num[i] << '\n';
        for (int j = 0; j < tavrel::kSplineSlots; ++j) {
            o << "  seg " << j << ": " << m.P3Spline_TH_mode[i][j] << ' ' << m.P3Spline_TH_MB[i][j]
              << ' ' << m.P3Spline_TH[i][j][0] << ' ' << m.P3Spline_TH[i][j][1] << ' '
              << m.P3Spline_TH[i][j][2] << ' ' << m.P3Spline_Strength[i][j] << '\n';
        }
    }
    o << "sat " << m.color_saturation_mapping_flag << ' ' << m.color_saturation_num << ':';
    for (uint32_t g : m.color_saturation_gain) {
        o << ' ' << g;
    }
    return o.str();
}

// Builds a zero-filled heap record with the bytes at the front of the payload and payloadLength
// set to their count. The bytes must fit in the payload, since the copy does not check. Tests may
// still pass the decoder another length, and that argument is the one it obeys: the length 0 case
// runs with a payloadLength of 8.
std::unique_ptr<hdmd::DynMetadata> Payload(const std::vector<uint8_t>& bytes) {
    auto md = std::make_unique<hdmd::DynMetadata>();
    std::memset(md.get(), 0, sizeof(*md));
    std::memcpy(md->payload, bytes.data(), bytes.size());
    md->payloadLength = static_cast<int32_t>(bytes.size());
    return md;
}

// Bits the decoder consumes for `md` with `length`, on the same reader DecodeDynMetadata uses.
uint32_t BitsConsumed(const hdmd::DynMetadata* md, int length) {
    tavrel::metadata::PayloadReader reader;
    tavrel::metadata::InitPayloadReader(reader, md, length);
    CuvaMetadata scratch = Cleared();
    // The return value is ignored on purpose: a payload with a wrong start code still has a bit
    // count, the 8 bits of the start code.
    tavrel::metadata::DecodeCuvaBitstream(&reader, scratch);
    return reader.bs.bitsRead;
}

// ---------------------------------------------------------------------------------------------
// Bit reader

struct Read {
    // May be 0 or above 32. Such a read yields the value 0, yet its bits still count as consumed.
    int bits;
    uint32_t value;
    int bitPosAfter;  // -1: not checked
};

// Selects which bytes a load may touch. With kBuffer, bytes outside the buffer read as 0; with
// kWholeArray, the neighbouring array bytes appear as they are. The same five bytes therefore end
// in 0x3400 in one case and 0x34FF in the other.
enum class Storage { kBuffer, kWholeArray };

struct ReaderCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int at;      // where `bytes` begin inside a 4-byte aligned array
    int offset;  // where the buffer begins inside that array
    int length;
    Storage storage;  // kBuffer: InitBs; kWholeArray: loads may use all of the array
    std::vector<Read> reads;
    // Total of all requested bits, including those asked for after the end. Three 8-bit reads on a
    // two-byte buffer give 24, although only 16 bits exist.
    uint32_t bitsRead;
    int wordsLoaded;  // aligned words loaded so far, counted from the first word
};

// Read as big-endian words this is 0x12345678, 0x9ABCDEF0, 0x11223344. After a 4-bit read returns
// 0x1, a 32-bit read joins the low 28 bits of the first word with the top 4 of the second, giving
// 0x23456789 and leaving bitPos at 4 again, one word further on.
const std::vector<uint8_t> kTwelve = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                      0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44};

// Pins the end rule the decoder tests rely on: the read that reaches the buffer's length still
// returns its value but no longer moves the window, so later reads repeat from the same bit. With
// bytes A5 5A and length 2, the first read moves bitPos to 8, the second returns 0x5A and stays at
// 8, and the third returns 0x5A again.
TEST(BitReader, ReadSequences) {
    const std::vector<ReaderCase> cases = {
        {"aligned 12 bytes",
         kTwelve,
         0,
         0,
         12,
         Storage::kBuffer,
         {{4, 0x1, 4}, {32, 0x23456789, 4}, {12, 0xABC, 16}},
         48,
         3},
        {"32 bits at bitPos 0 are curWord; 12 at bitPos 24 join both words",
         kTwelve,
         0,
         0,
         12,
         Storage::kBuffer,
         {{32, 0x12345678, 0}, {24, 0x9ABCDE, 24}, {12, 0xF01, 4}},
         68,
         4},
        {"counts above 32 move on as successive reads",
         kTwelve,
         0,
         0,
         12,
         Storage::kBuffer,
         {{40, 0, 8}, {8, 0xBC, 16}, {0, 0, 16}},
         48,
         3},
        {"first byte at 3 mod 4",
         {0xA5, 0x5A},
         3,
         3,
         2,
         Storage::kBuffer,
         {{8, 0xA5, 0}, {8, 0x5A, 0}, {8, 0x5A, 0}},
         24,
         3},
        {"aligned two bytes",
         {0xA5, 0x5A},
         0,
         0,
         2,
         Storage::kBuffer,
         {{8, 0xA5, 8}, {8, 0x5A, 8}, {8, 0x5A, 8}},
         24,
         2},
        {"length 0 inside readable storage",
         {0xA5, 0x5A, 0x3C},
         0,
         0,
         0,
         Storage::kWholeArray,
         {{8, 0xA5, 0}, {8, 0xA5, 0}, {4, 0xA, 0}},
         20,
         2},
        {"length 0 on its own: no byte belongs to the buffer",
         {0xA5, 0x5A, 0x3C},
         0,
         0,
         0,
         Storage::kBuffer,
         {{8, 0, 0}, {8, 0, 0}},
         16,
         2},
        {"negative length is length 0",
         {0xA5, 0x5A},
         0,
         0,
         -1,
         Storage::kBuffer,
         {{8, 0, 0}, {32, 0, 0}},
         40,
         2},
        {"bytes around the buffer read as 0",
         {0xFF, 0x12, 0x34, 0xFF, 0xFF},
         0,
         1,
         2,
         Storage::kBuffer,
         {{8, 0x12, 16}, {8, 0x34, 16}, {16, 0x3400, 16}},
         32,
         2},
        {"past the end the frozen window repeats array bytes",
         {0xFF, 0x12, 0x34, 0xFF, 0xFF},
         0,
         1,
         2,
         Storage::kWholeArray,
         {{8, 0x12, 16}, {8, 0x34, 16}, {16, 0x34FF, 16}},
         32,
         2},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Alignment to 4 makes the offset within the array equal to the offset within a word,
        // which the bitPos check needs. The 32 bytes leave room for the words loaded beyond the
        // longest buffer, 12 bytes.
        alignas(4) uint8_t array[32] = {};
        std::memcpy(array + c.at, c.bytes.data(), c.bytes.size());
        // kBuffer reads through the exported functions, kWholeArray through a decoder's reader.
        tavrel::metadata::PayloadReader reader;
        BsInfo& bs = reader.bs;
        if (c.storage == Storage::kBuffer) {
            InitBs(&bs, array + c.offset, c.length);
        } else {
            // The last two arguments are the limits of readable storage, here the entire array,
            // while c.length still decides where the window freezes.
            tavrel::metadata::InitBounded(reader, array + c.offset, c.length, array,
                                          array + sizeof(array));
        }
        auto get = [&](int bits) {
            return c.storage == Storage::kBuffer ? GetBs(&bs, bits)
                                                 : tavrel::metadata::Get(reader, bits);
        };
        // The reader starts at the aligned word that holds the first byte, not at the byte itself.
        // A buffer at offset 3 has start at the array's beginning and bitPos 24.
        EXPECT_EQ(bs.start, array);
        EXPECT_EQ(bs.bitPos, 8 * (c.offset % 4));
        EXPECT_EQ(bs.length, c.length < 0 ? 0 : c.length);
        for (size_t k = 0; k < c.reads.size(); ++k) {
            const Read& r = c.reads[k];
            EXPECT_EQ(get(r.bits), r.value) << "read " << k;
            if (r.bitPosAfter >= 0) {
                EXPECT_EQ(bs.bitPos, r.bitPosAfter) << "read " << k;
            }
        }
        EXPECT_EQ(bs.bitsRead, c.bitsRead);
        // Setup already loads two words, the current one and the one after it, so a buffer of
        // length 0, whose window never moves, still ends at 2. Each move into a new word adds one.
        EXPECT_EQ(bs.next - bs.start, 4 * c.wordsLoaded);
    }
}

// Peeking leaves both bitPos and bitsRead alone, so the same 12 bits, 0xA55 from A5 5A, come back
// twice. Only GetBs and SkipBs count bits.
TEST(BitReader, PeekSkipAndByteOrder) {
    alignas(4) const uint8_t bytes[8] = {0xA5, 0x5A, 0x3C, 0xC3, 0x01, 0x02, 0x03, 0x04};
    BsInfo bs;
    InitBs(&bs, bytes, 2);
    EXPECT_EQ(ShowBs(&bs, 0), 0u);
    EXPECT_EQ(ShowBs(&bs, 33), 0u);
    EXPECT_EQ(ShowBs(&bs, 12), 0xA55u);
    EXPECT_EQ(ShowBs(&bs, 12), 0xA55u);
    EXPECT_EQ(bs.bitsRead, 0u);
    EXPECT_EQ(bs.bitPos, 0);
    EXPECT_EQ(GetBs(&bs, 0), 0u);
    EXPECT_EQ(bs.bitsRead, 0u);
    EXPECT_EQ(GetBs(&bs, 33), 0u);  // out of range: no value, bits still consumed
    EXPECT_EQ(SkipBs(&bs, 5), 5);   // past the end as well
    EXPECT_EQ(SkipBs(&bs, 5), 5);
    // 33 from the out-of-range read plus 5 and 5 from the skips. The buffer has just 16 bits, so
    // the count keeps growing after the window has frozen.
    EXPECT_EQ(bs.bitsRead, 43u);

    // The swap always reverses the four bytes: 0x000000FF becomes 0xFF000000.
    EXPECT_EQ(ConvertEndian(255u), 255u << 24);
    EXPECT_EQ(ConvertEndian(0x12345678u), 0x78563412u);
}

// Under AddressSanitizer: buffers that end exactly at an allocation's end, of every length modulo
// 4 and both alignments of the first byte, read far past their end.
TEST(BitReader, NeverLoadsOutsideTheBuffer) {
    for (int length = 1; length <= 9; ++length) {
        for (int lead = 0; lead <= 1; ++lead) {
            SCOPED_TRACE(::testing::Message() << "length " << length << " lead " << lead);
            // The allocation has no slack, so a whole-word load at the end would cross it for
            // lengths such as 5, where one byte falls into the second word. A lead of 1 puts the
            // data at 1 mod 4, so the first aligned word also contains a byte in front of the
            // buffer.
            std::unique_ptr<uint8_t[]> heap(new uint8_t[length + lead]);
            for (int k = 0; k < length + lead; ++k) {
                // Distinct byte values, 0xF0 up to 0xF9 at most, make a read that is shifted by
                // one byte visible.
                heap[k] = static_cast<uint8_t>(0xF0 + k);
            }
            const uint8_t* data = heap.get() + lead;
            BsInfo bs;
            InitBs(&bs, data, length);
            for (int k = 0; k < length; ++k) {
                // The last byte is the critical one: the read that returns it reaches the end and
                // must deliver its value before the window freezes.
                EXPECT_EQ(GetBs(&bs, 8), data[k]) << "byte " << k;
            }
            for (int k = 0; k < 20; ++k) {
                GetBs(&bs, 32);
            }
            // 8 bits for each byte plus 20 reads of 32 bits, that is 640. For length 9 the total
            // is 712.
            EXPECT_EQ(bs.bitsRead, static_cast<uint32_t>(8 * length + 640));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// CUVA decoder

const std::vector<uint8_t> kShort = {0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x40};
// Logged at error level when the saturation flag is 0, although DecodeDynMetadata still returns 0.
// A missing saturation section is reported but does not fail the decode.
const char kNoSaturation[] = "[DecodeDynMetadata]: SaturationMappingParam decode error";

struct PayloadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // Passed to the decoder as the length argument; it may be shorter than bytes or negative,
    // which is how the cases reach the frozen window.
    int length;
    int result;
    std::vector<std::string> errors;
    uint32_t bits;
    std::function<void(CuvaMetadata&)> expect;  // fills the expected record from a cleared one
};

// After the start code 0x01, kShort holds four 12-bit values in a row: 0x123 = 291, 0x456 = 1110,
// 0x789 = 1929 and 0xABC = 2748. They end at bit 56, so the eighth byte carries the flags.
void ShortStats(CuvaMetadata& m) {
    m.system_start_code = 1;
    m.minimum_maxrgb = 291;
    m.average_maxrgb = 1110;
    m.variance_maxrgb = 1929;
    m.maximum_maxrgb = 2748;
}

TEST(CuvaDecoder, WorkedPayloads) {
    std::vector<uint8_t> noFlag = kShort;
    // The last byte of kShort, 0x40, is 0100 0000: tone mapping mode 0, saturation flag 1, then a
    // 3-bit gain count of 0, which ends at bit 61. With 0x00 the flag is 0, no count follows, and
    // decoding ends at bit 58.
    noFlag[7] = 0x00;
    std::vector<uint8_t> badStart = kShort;
    // Decoding stops right after the start code with result 1, but the wrong value 2 is still
    // stored in the record and nothing behind it is touched.
    badStart[0] = 0x02;
    const std::vector<PayloadCase> cases = {
        {"statistics and an empty saturation section",
         kShort,
         8,
         0,
         {},
         61,
         [](CuvaMetadata& m) {
             ShortStats(m);
             m.color_saturation_mapping_flag = 1;
         }},
        {"no saturation section", noFlag, 8, 0, {kNoSaturation}, 58, ShortStats},
        {"wrong start code",
         badStart,
         8,
         1,
         {"[DecodeDynMetadata]: system_start_code error"},
         8,
         [](CuvaMetadata& m) { m.system_start_code = 2; }},
        // The window never moves: every element is the top of 0x01123456.
        {"length 0",
         kShort,
         0,
         0,
         {kNoSaturation},
         58,
         [](CuvaMetadata& m) {
             m.system_start_code = 1;
             // The top 12 bits of 0x01123456 are 0x011, and its top bit is 0, so both one-bit
             // flags read 0 and neither optional section is entered. The bytes are real rather
             // than 0 because the decoder's reader may load from the record's payload even when
             // the length is 0.
             m.minimum_maxrgb = m.average_maxrgb = m.variance_maxrgb = m.maximum_maxrgb = 0x011;
         }},
        {"negative length is length 0",
         kShort,
         -1,
         0,
         {kNoSaturation},
         58,
         [](CuvaMetadata& m) {
             m.system_start_code = 1;
             m.minimum_maxrgb = m.average_maxrgb = m.variance_maxrgb = m.maximum_maxrgb = 0x011;
         }},
        // The read of maximum_maxrgb reaches 56 bits and freezes the window at bit 12 of
        // 0x789ABC40: every later element is the top of the bits A B C 4 0 (1010 1011 1100 ...),
        // which turns on every branch of the syntax.
        {"length 7: elements after the end repeat the frozen bits",
         kShort,
         7,
         0,
         {},
         460,
         [](CuvaMetadata& m) {
             // Each field is the top n bits of 1010 1011 1100 0100 0000. Examples: 14 bits give
             // 0x2AF1, 10 bits give 687, 7 bits give 85 and 3 bits give 5. The set and segment
             // counts are one bit plus 1, hence 2. The total is 56 + 2 + 2 * 179 + 1 + 3 + 5 * 8 =
             // 460 bits.
             ShortStats(m);
             m.tone_mapping_mode = 1;
             m.tone_mapping_param_num = 2;
             for (int i = 0; i < 2; ++i) {
                 m.targeted_system_display_maximum_luminance[i] = 0xABC;
                 m.Base_flag[i] = 1;
                 m.mp[i] = 0x2AF1;
                 m.mm[i] = 42;
                 m.ma[i] = m.mb[i] = 687;
                 m.mn[i] = 42;
                 m.K1[i] = m.K2[i] = 2;
                 m.K3[i] = 10;
                 m.Deltamode[i] = 5;
                 m.Delta[i] = 85;
                 m.P3Spline_flag[i] = 1;
                 m.P3Spline_num[i] = 2;
                 for (int j = 0; j < 2; ++j) {
                     m.P3Spline_TH_mode[i][j] = 2;
                     m.P3Spline_TH_MB[i][j] = 0xAB;
                     m.P3Spline_TH[i][j][0] = 0xABC;
                     m.P3Spline_TH[i][j][1] = m.P3Spline_TH[i][j][2] = 687;
                     m.P3Spline_Strength[i][j] = 0xAB;
                 }
             }
             m.color_saturation_mapping_flag = 1;
             m.color_saturation_num = 5;
             for (int k = 0; k < 5; ++k) {
                 m.color_saturation_gain[k] = 0xAB;
             }
         }},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto md = Payload(c.bytes);
        CuvaMetadata expected = Cleared();
        c.expect(expected);
        CuvaMetadata got = Cleared();
        LogCapture log;
        EXPECT_EQ(DecodeDynMetadata(md.get(), c.length, got), c.result);
        EXPECT_EQ(Dump(got), Dump(expected));
        // The whole list is compared, so an unexpected extra message fails the case as well as a
        // missing one.
        EXPECT_EQ(log.texts(), c.errors);
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.level, tavrel::kLogError);
            EXPECT_EQ(line.tag, "HDF_LOG_TAG");
            EXPECT_EQ(line.type, 3);
            EXPECT_EQ(line.domain, 0xD0014A1u);
        }
        // Comes after the log checks because it decodes the payload a second time while the
        // capture is still active, and anything logged by that pass must not be counted.
        EXPECT_EQ(BitsConsumed(md.get(), c.length), c.bits);
    }
}

// Two sets with base parameters and two segments of modes 0 and 2, and seven gains.
CuvaMetadata Longest() {
    CuvaMetadata m = Cleared();
    m.system_start_code = 1;
    m.minimum_maxrgb = 4095;
    m.average_maxrgb = 2048;
    m.variance_maxrgb = 1;
    m.maximum_maxrgb = 4094;
    m.tone_mapping_mode = 1;
    m.tone_mapping_param_num = 2;
    for (int i = 0; i < 2; ++i) {
        // Values differ between the two sets, and below between the segments, so data stored at
        // the wrong index is noticed. Many sit at the top of their bit width, such as 16383 for 14
        // bits, to catch a field read too narrow.
        m.targeted_system_display_maximum_luminance[i] = 3000 + i;
        m.Base_flag[i] = 1;
        m.mp[i] = 16383 - i;
        m.mm[i] = 63 - i;
        m.ma[i] = 1023 - i;
        m.mb[i] = 512 + i;
        m.mn[i] = 33 + i;
        m.K1[i] = 3;
        m.K2[i] = 2 - i;
        m.K3[i] = 15 - i;
        m.Deltamode[i] = 7 - i;
        m.Delta[i] = 127 - i;
        m.P3Spline_flag[i] = 1;
        m.P3Spline_num[i] = 2;
        for (int j = 0; j < 2; ++j) {
            // Modes 0 and 2 both carry the 8-bit P3Spline_TH_MB field, odd modes do not. Using the
            // even ones gives each segment its full 50 bits, which makes this the longest record.
            m.P3Spline_TH_mode[i][j] = 2 * j;
            m.P3Spline_TH_MB[i][j] = 255 - j;
            m.P3Spline_TH[i][j][0] = 4095 - j;
            m.P3Spline_TH[i][j][1] = 1023 - i;
            m.P3Spline_TH[i][j][2] = 1 + i + j;
            m.P3Spline_Strength[i][j] = 200 + 10 * i + j;
        }
    }
    m.color_saturation_mapping_flag = 1;
    m.color_saturation_num = 7;
    for (int k = 0; k < 7; ++k) {
        m.color_saturation_gain[k] = 255 - 17 * k;
    }
    return m;
}

TEST(CuvaDecoder, LongestBitstreamFromSixtyBytes) {
    const CuvaMetadata longest = Longest();
    const BitWriter w = WriteCuvaMetadata(longest);
    // 58 header bits, 2 * 179 for the sets, then 1 + 3 + 7 * 8 for saturation: 58 + 358 + 60 =
    // 476. That is 59.5 bytes, so the stream fills 60 with 4 bits of padding that the decoder must
    // leave unread.
    ASSERT_EQ(w.bitCount(), 476u);
    ASSERT_EQ(w.bytes().size(), 60u);
    auto md = Payload(w.bytes());
    CuvaMetadata got = Cleared();
    LogCapture log;
    EXPECT_EQ(DecodeDynMetadata(md.get(), 60, got), 0);
    EXPECT_EQ(Dump(got), Dump(longest));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(BitsConsumed(md.get(), 60), 476u);
}

// Random records over every branch of the syntax, written and decoded again.
TEST(CuvaDecoder, RoundTripOverEveryBranch) {
    // The fixed seed makes each run draw the same records, so a failing iteration number can be
    // reproduced. Adding or reordering draws changes all the records that follow.
    std::mt19937 rng(20261222);
    // Keeps the low n bits of a draw. n must stay below 32 for the shift to be defined; the widest
    // field drawn here has 14.
    auto bits = [&rng](int n) { return static_cast<uint32_t>(rng() & ((1u << n) - 1)); };
    // Seen values: sets 1/2, Base_flag 0/1, spline flag 0/1, segments 1/2, modes 0..3,
    // saturation flag 0/1, gains 0..7.
    std::vector<int> seen(2 + 2 + 2 + 2 + 4 + 2 + 8, 0);
    for (int iter = 0; iter < 3000; ++iter) {
        SCOPED_TRACE(::testing::Message() << "iteration " << iter);
        CuvaMetadata x = Cleared();
        x.system_start_code = 1;
        x.minimum_maxrgb = bits(12);
        x.average_maxrgb = bits(12);
        x.variance_maxrgb = bits(12);
        x.maximum_maxrgb = bits(12);
        x.tone_mapping_mode = bits(1);
        if (x.tone_mapping_mode == 1) {
            // The bitstream has one bit for this count and stores count minus 1, so 1 and 2 are
            // the only possible values. The segment count further down works the same way.
            x.tone_mapping_param_num = bits(1) + 1;
            // The counters lie in one flat array, each group after the previous one: sets at 0,
            // Base_flag at 2, spline flag at 4, segments at 6, modes at 8, saturation flag at 12
            // and gains at 14.
            ++seen[x.tone_mapping_param_num - 1];
            for (uint32_t i = 0; i < x.tone_mapping_param_num; ++i) {
                x.targeted_system_display_maximum_luminance[i] = bits(12);
                x.Base_flag[i] = static_cast<uint8_t>(bits(1));
                ++seen[2 + x.Base_flag[i]];
                if (x.Base_flag[i] != 0) {
                    x.mp[i] = bits(14);
                    x.mm[i] = bits(6);
                    x.ma[i] = bits(10);
                    x.mb[i] = bits(10);
                    x.mn[i] = bits(6);
                    x.K1[i] = bits(2);
                    x.K2[i] = bits(2);
                    x.K3[i] = bits(4);
                    x.Deltamode[i] = bits(3);
                    x.Delta[i] = bits(7);
                }
                x.P3Spline_flag[i] = bits(1);
                ++seen[4 + x.P3Spline_flag[i]];
                if (x.P3Spline_flag[i] == 0) {
                    // Without a spline the set ends here, and its spline fields must stay 0 in the
                    // expected record because the decoder leaves them untouched.
                    continue;
                }
                x.P3Spline_num[i] = bits(1) + 1;
                ++seen[6 + x.P3Spline_num[i] - 1];
                for (uint32_t j = 0; j < x.P3Spline_num[i]; ++j) {
                    x.P3Spline_TH_mode[i][j] = bits(2);
                    ++seen[8 + x.P3Spline_TH_mode[i][j]];
                    const bool mb = x.P3Spline_TH_mode[i][j] % 2 == 0;
                    // Odd modes have no such field in the stream, so the record must hold 0 to
                    // match what comes back. The segment then takes 42 bits instead of 50.
                    x.P3Spline_TH_MB[i][j] = mb ? bits(8) : 0;
                    x.P3Spline_TH[i][j][0] = bits(12);
                    x.P3Spline_TH[i][j][1] = bits(10);
                    x.P3Spline_TH[i][j][2] = bits(10);
                    x.P3Spline_Strength[i][j] = bits(8);
                }
            }
        }
        x.color_saturation_mapping_flag = bits(1);
        ++seen[12 + x.color_saturation_mapping_flag];
        if (x.color_saturation_mapping_flag == 1) {
            // Unlike the set and segment counts, this 3-bit count is stored as it is, so 0 gains
            // with the flag set is a legal record.
            x.color_saturation_num = bits(3);
            ++seen[14 + x.color_saturation_num];
            for (uint32_t k = 0; k < x.color_saturation_num; ++k) {
                x.color_saturation_gain[k] = bits(8);
            }
        }

        const BitWriter w = WriteCuvaMetadata(x);
        auto md = Payload(w.bytes());
        // The payload's trailing bytes must not leak into the record: fill them with ones.
        std::memset(md->payload + w.bytes().size(), 0xFF, kCapacity - w.bytes().size());
        // A fresh record per iteration; reusing one would let values of the previous iteration
        // stand in for fields this stream does not contain.
        CuvaMetadata got = Cleared();
        LogCapture log;
        const int result = DecodeDynMetadata(md.get(), md->payloadLength, got);
        // ASSERT ends the test at the first bad record, which keeps one defect from producing
        // thousands of failures.
        ASSERT_EQ(result, 0);
        ASSERT_EQ(Dump(got), Dump(x));
        ASSERT_EQ(log.count(kNoSaturation), x.color_saturation_mapping_flag == 0 ? 1 : 0);
        ASSERT_EQ(BitsConsumed(md.get(), md->payloadLength), w.bitCount());
    }
    // Guards the test itself: if a change to the drawing code stops some branch from being
    // reached, the round trip would still pass without covering it. The gain counts are the rarest
    // group, each expected about 3000 / 2 / 8, or roughly 190 times.
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_GT(seen[k], 0) << "branch value " << k << " never drawn";
    }
}

TEST(CuvaDecoder, ToneMappingCountBeyondTheSets) {
    const CuvaMetadata longest = Longest();
    BitWriter w = WriteCuvaMetadata(longest);
    // Start code, four statistics, the mode bit and the set-count bit: 58 bits. DecodeToneMapping
    // takes the count from the record rather than from the stream, so the reader must already
    // stand on the first set.
    const size_t headerBits = 8 + 4 * 12 + 1 + 1;
    // One set takes 179 bits: 12 for the luminance, 1 for Base_flag, 64 for the base parameters, 1
    // + 1 for the spline flag and count, and 2 * 50 for the segments.
    const size_t setBits = 2 * (12 + 1 + 64 + 1 + 1 + 2 * 50);
    for (uint32_t count : {3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        BsInfo bs;
        InitBs(&bs, w.bytes().data(), static_cast<int>(w.bytes().size()));
        SkipBs(&bs, static_cast<int>(headerBits));
        CuvaMetadata got = Cleared();
        // Out of range on purpose. The decoder must stop after the two sets the arrays hold,
        // report the count and still return 0, without correcting the stored value.
        got.tone_mapping_param_num = count;
        LogCapture log;
        EXPECT_EQ(DecodeToneMapping(&bs, got), 0);
        EXPECT_EQ(bs.bitsRead, headerBits + setBits);
        // The count is logged as a signed int, so 0xFFFFFFFF appears as -1.
        const std::string text =
            "[DecodeToneMapping]: toneMappingParamNum Out Of Range, toneMappingParamNum = " +
            std::to_string(static_cast<int>(count));
        EXPECT_EQ(log.texts(), std::vector<std::string>{text});
        // Exactly the two sets, nothing of the sections around them.
        CuvaMetadata expected = longest;
        // The header was skipped and the saturation section never read, so these fields keep the
        // zeros of the cleared record.
        expected.system_start_code = 0;
        expected.minimum_maxrgb = expected.average_maxrgb = 0;
        expected.variance_maxrgb = expected.maximum_maxrgb = 0;
        expected.tone_mapping_mode = 0;
        expected.tone_mapping_param_num = count;
        expected.color_saturation_mapping_flag = expected.color_saturation_num = 0;
        std::memset(expected.color_saturation_gain, 0, sizeof(expected.color_saturation_gain));
        EXPECT_EQ(Dump(got), Dump(expected));
    }
}

// Under AddressSanitizer: the record is a heap object of its exact size, so any access past its
// payload is a finding. Lengths beyond the capacity behave as the capacity, negative as 0.
TEST(CuvaDecoder, HostileLengthsStayInsideTheRecord) {
    const BitWriter w = WriteCuvaMetadata(Longest());
    auto md = Payload(w.bytes());
    auto decode = [&md](int length) {
        CuvaMetadata m = Cleared();
        LogCapture log;
        const int result = DecodeDynMetadata(md.get(), length, m);
        // Result and record go into one string, so a single comparison of two lengths covers both.
        return std::to_string(result) + " " + Dump(m);
    };
    EXPECT_EQ(decode(-1), decode(0));
    EXPECT_EQ(decode(1), decode(0));  // the start code ends the buffer and freezes the window
    // Zeros fill the payload after the 60-byte stream, and the larger length must not change the
    // decoded values.
    EXPECT_EQ(decode(kCapacity), "0 " + Dump(Longest()));
    EXPECT_EQ(decode(kCapacity + 1), decode(kCapacity));
    EXPECT_EQ(decode(INT_MAX), decode(kCapacity));

    // A reader on the full payload runs past its last byte into zeros, not the next object.
    std::memset(md->payload, 0xFF, kCapacity);
    for (int length : {kCapacity, kCapacity + 1, INT_MAX}) {
        tavrel::metadata::PayloadReader reader;
        tavrel::metadata::InitPayloadReader(reader, md.get(), length);
        // Leaves exactly 16 bits of the payload. The next 32-bit read therefore returns sixteen
        // ones followed by sixteen zeros, 0xFFFF0000, and since it passes the end it freezes the
        // window, so the second read gives the same value.
        tavrel::metadata::Skip(reader, 8 * kCapacity - 16);
        EXPECT_EQ(tavrel::metadata::Get(reader, 32), 0xFFFF0000u);
        EXPECT_EQ(tavrel::metadata::Get(reader, 32), 0xFFFF0000u);  // frozen at the end
    }
}

// ---------------------------------------------------------------------------------------------
// SDR content table

TEST(SdrDecoder, CopiesAtMostTheTable) {
    struct Case {
        int length;
        int copied;
    };
    const Case cases[] = {{-5, 0},
                          {-1, 0},
                          {0, 0},
                          {1, 1},
                          {3, 3},
                          {1024, 1024},
                          {1025, 1024},
                          {kCapacity, 1024},
                          {kCapacity + 1, 1024},
                          {INT_MAX, 1024}};
    auto md = std::make_unique<hdmd::DynMetadata>();
    for (int k = 0; k < kCapacity; ++k) {
        // Neighbouring bytes differ by 7 and the pattern repeats only after 256 bytes, so a copy
        // from a slightly wrong offset is detected.
        md->payload[k] = static_cast<uint8_t>(k * 7 + 1);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // The record's own length is set to the same value as the argument, so the expected result
        // does not depend on which of the two is used.
        md->payloadLength = c.length;
        // Exactly the engine table's size on the heap, so a write past it is a finding.
        std::unique_ptr<uint8_t[]> table(new uint8_t[1024]);
        // A marker instead of 0 shows that bytes past the copied part are left alone: the copy
        // neither clears nor pads the rest of the table.
        std::memset(table.get(), 0xEE, 1024);
        // Returns 0 for every length tried, including negative ones, which copy nothing.
        EXPECT_EQ(DecodeSdrMetadata(md.get(), c.length, table.get()), 0);
        for (int k = 0; k < 1024; ++k) {
            const uint8_t want = k < c.copied ? md->payload[k] : 0xEE;
            ASSERT_EQ(table[k], want) << "byte " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

std::string Line(const std::string& fn, const std::string& rest) {
    return "[" + fn + "]: " + rest;
}
std::string Meta(const std::string& rest) {
    return Line("PrintMetadata", "CUVA METADATA " + rest);
}
std::string Spline(const std::string& rest) {
    return Line("PrintMetadataP3Spline", "CUVA METADATA " + rest);
}

struct Printed {
    std::vector<std::string> lines;
    std::string out;  // standard output
};

Printed Print(CuvaMetadata& m, unsigned frameNum, LogCapture& log) {
    // The caller owns the log so that it can examine level, tag and domain afterwards. Clearing it
    // first limits p.lines to the output of this one call.
    log.clear();
    ::testing::internal::CaptureStdout();
    PrintMetadata(&m, frameNum);
    Printed p;
    // Ends the capture begun before the call. Each CaptureStdout needs this partner before the
    // next capture, as gtest allows only one at a time.
    p.out = ::testing::internal::GetCapturedStdout();
    p.lines = log.texts();
    return p;
}

TEST(Diagnostics, SampleRecordPrintsItsTwentyThreeLines) {
    CuvaMetadata m;
    // A nonzero pattern tells members DebugMetadata leaves alone apart from members it sets to 0.
    std::memset(&m, 0x5C, sizeof(m));
    DebugMetadata(m);
    // Members outside the sample keep their value.
    EXPECT_EQ(m.tone_mapping_mode, 1u);
    EXPECT_EQ(m.targeted_system_display_maximum_luminance[1], 0x5C5C5C5Cu);
    EXPECT_EQ(m.Base_flag[1], 0x5C);
    EXPECT_EQ(m.P3Spline_TH_mode[0][2], 0x5C5C5C5Cu);
    EXPECT_EQ(m.color_saturation_gain[2], 0x5C5C5C5Cu);
    // The second segment is filled beyond the count.
    EXPECT_EQ(m.P3Spline_TH_mode[0][1], 2u);
    EXPECT_EQ(m.P3Spline_TH_MB[0][1], 8u);
    EXPECT_EQ(m.P3Spline_TH[0][1][0], 1965u);
    EXPECT_EQ(m.P3Spline_TH[0][1][1], 544u);
    EXPECT_EQ(m.P3Spline_TH[0][1][2], 544u);
    EXPECT_EQ(m.P3Spline_Strength[0][1], 144u);

    CuvaMetadata sample = Cleared();
    DebugMetadata(sample);
    LogCapture log;
    const Printed p = Print(sample, 7, log);
    // The two printed counts tone_mapping_param_num and P3Spline_num are one less than the
    // record's values, so the sample's single set and segment appear as 0. color_saturation_num is
    // printed unchanged, as 2.
    const std::vector<std::string> want = {
        Meta("frameNum:7 "),
        Meta("system_start_code:1 "),
        Meta("minimum_maxrgb:104 "),
        Meta("average_maxrgb:2046 "),
        Meta("variance_maxrgb:2231 "),
        Meta("maximum_maxrgb:3160 "),
        Meta("tone_mapping_mode:1 "),
        Meta("tone_mapping_param_num:0 "),
        Meta("targeted_system_display_maximum_luminance:2770 "),
        Meta("Base_flag:1 "),
        Meta("mp:7372 mm:24 ma:736 mb:163 mn:10 K1:1 K2:1 K3:1 "),
        Meta("Deltamode:6 Delta:6"),
        Meta("P3Spline_flag:1 "),
        Meta("P3Spline_num:0 "),
        Spline("P3Spline_TH_mode:0 "),
        Spline("P3Spline_TH_MB:240 "),
        Spline("P3Spline_TH1:532 P3Spline_TH2:613 P3Spline_TH3:695 "),
        Spline("P3Spline_Strength:122 "),
        Meta("color_saturation_mapping_flag:1 "),
        Meta("color_saturation_num:2 "),
        Meta("color_saturation_gain:38 "),
        Meta("color_saturation_gain:25 "),
    };
    // Must stop the test on a mismatch, since the code below indexes the first line and builds a
    // range from the second.
    ASSERT_EQ(p.lines.size(), 23u);
    // The first line carries the number of the source line that writes it.
    const std::string& enter = p.lines[0];
    const std::string head = "[PrintMetadata]: [PrintMetadata ";
    const std::string tail = " CUVA Decode] enter\n";
    // Keeps the length computed for the number below from wrapping around, because the sizes are
    // unsigned.
    ASSERT_GT(enter.size(), head.size() + tail.size());
    EXPECT_EQ(enter.substr(0, head.size()), head);
    EXPECT_EQ(enter.substr(enter.size() - tail.size()), tail);
    const std::string number = enter.substr(head.size(), enter.size() - head.size() - tail.size());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
    EXPECT_EQ(std::vector<std::string>(p.lines.begin() + 1, p.lines.end()), want);
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.level, tavrel::kLogInfo);
        EXPECT_EQ(line.tag, "HDF_LOG_TAG");
        EXPECT_EQ(line.type, 3);
        EXPECT_EQ(line.domain, 0xD0014A1u);
    }
    // Standard output gets a space and the set count minus 1, separate from the log.
    EXPECT_EQ(p.out, " 0");
}

TEST(Diagnostics, PrintedLinesFollowTheRecord) {
    struct Case {
        const char* name;
        std::function<void(CuvaMetadata&)> change;  // applied to the sample record
        size_t lines;
        std::string out;
        std::vector<std::pair<std::string, int>> counts;  // line text, times it appears
    };
    // The line totals start from the sample's 23. Turning tone mapping off removes the 11 lines
    // after the mode and leaves 12. A spline segment takes 4 lines in mode 0, but 3 in mode 2,
    // whose TH_MB line is not printed. Counts beyond the arrays add one error line, and printing
    // stops at the last slot: 5 segments print 4, and 17 gains print 16.
    const std::vector<Case> cases = {
        {"decoded without tone mapping or saturation",
         [](CuvaMetadata& m) {
             std::vector<uint8_t> bytes = kShort;
             bytes[7] = 0;
             auto md = Payload(bytes);
             m = Cleared();
             // Absorbs the error about the absent saturation section, so it stays out of the
             // test's own output. It is gone before the log that is checked gets created.
             LogCapture quiet;
             DecodeDynMetadata(md.get(), 8, m);
         },
         10,
         "",
         {{Meta("tone_mapping_mode:0 "), 1},
          {Meta("color_saturation_mapping_flag:0 "), 1},
          {Meta("color_saturation_num:0 "), 1}}},
        {"two sets",
         [](CuvaMetadata& m) {
             // The second set is zero apart from its luminance. With both flags 0 it prints just
             // three lines: luminance, Base_flag and P3Spline_flag.
             m.tone_mapping_param_num = 2;
             m.targeted_system_display_maximum_luminance[1] = 99;
         },
         23 + 3,
         " 1",
         {{Meta("tone_mapping_param_num:1 "), 1},
          {Meta("targeted_system_display_maximum_luminance:99 "), 1},
          {Meta("Base_flag:0 "), 1},
          {Meta("P3Spline_flag:0 "), 1}}},
        {"two segments, the second of mode 2",
         [](CuvaMetadata& m) { m.P3Spline_num[0] = 2; },
         23 + 3,
         " 0",
         {{Meta("P3Spline_num:1 "), 1},
          {Spline("P3Spline_TH_mode:2 "), 1},
          {Spline("P3Spline_TH_MB:240 "), 1},
          {Spline("P3Spline_TH_MB:8 "), 0},
          {Spline("P3Spline_TH1:1965 P3Spline_TH2:544 P3Spline_TH3:544 "), 1}}},
        {"no tone mapping: nothing on standard output",
         [](CuvaMetadata& m) { m.tone_mapping_mode = 0; },
         12,
         "",
         {{Meta("tone_mapping_param_num:0 "), 0}}},
        {"more sets than the record holds",
         [](CuvaMetadata& m) { m.tone_mapping_param_num = 3; },
         23 + 3 + 1,
         " 2",
         {{Line("PrintMetadata", "toneMappingParamNum Out Of Range, toneMappingParamNum = 3"), 1},
          {Meta("targeted_system_display_maximum_luminance:0 "), 1}}},
        {"more segments than the set holds",
         [](CuvaMetadata& m) { m.P3Spline_num[0] = 5; },
         23 - 4 + 1 + 4 + 3 + 4 + 4,
         " 0",
         {{Line("PrintMetadataP3Spline", "threeSplineNum Out Of Range, threeSplineNum =5"), 1},
          {Meta("P3Spline_num:4 "), 1},
          {Spline("P3Spline_TH_mode:0 "), 3}}},
        {"more gains than the record holds",
         [](CuvaMetadata& m) { m.color_saturation_num = 17; },
         23 - 2 + 1 + 16,
         " 0",
         {{Line("PrintMetadata", "colorSaturationNum Out Of Range, colorSaturationNum =17"), 1},
          {Meta("color_saturation_num:17 "), 1},
          {Meta("color_saturation_gain:0 "), 14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CuvaMetadata m = Cleared();
        DebugMetadata(m);
        // Applied after DebugMetadata, so each case changes the complete sample instead of being
        // overwritten by it.
        c.change(m);
        LogCapture log;
        const Printed p = Print(m, 1, log);
        EXPECT_EQ(p.lines.size(), c.lines);
        EXPECT_EQ(p.out, c.out);
        for (const auto& [text, times] : c.counts) {
            // A count of 0 states that a line must be absent, such as the TH_MB line of a mode 2
            // segment.
            EXPECT_EQ(log.count(text), times) << text;
        }
    }
}

TEST(Diagnostics, SplinePrinterRefusesASetBeyondTheRecord) {
    CuvaMetadata m = Cleared();
    DebugMetadata(m);
    LogCapture log;
    // The argument is a zero-based set index, while the message reports index + 1: index 2, the
    // first one past the two sets, is logged as 3.
    PrintMetadataP3Spline(&m, 2);
    PrintMetadataP3Spline(&m, 1);  // set 1 has no segments: nothing
    EXPECT_EQ(log.texts(), std::vector<std::string>{
                               Line("PrintMetadataP3Spline",
                                    "toneMappingParamNum Out Of Range, toneMappingParamNum = 3")});
    EXPECT_EQ(log.lines()[0].level, tavrel::kLogError);
}

TEST(Diagnostics, ComputeTimeIsOneFusedStep) {
    struct Case {
        timespec start, end;
        double seconds;
        const char* logged;
    };
    const Case cases[] = {
        {{5, 900000000}, {7, 100000000}, 1.2, "[compute_time]: diffSec 1.200000000000 ns \n"},
        // Rounded twice (product, then sum) this would end one unit lower.
        {{10, 12345678},
         {11, 999999999},
         0x1.fcd6e9e072b5dp+0,
         "[compute_time]: diffSec 1.987654321000 ns \n"},
        {{3, 0}, {3, 0}, 0.0, "[compute_time]: diffSec 0.000000000000 ns \n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Compared exactly, not within a tolerance, because the rounding is what is tested. In the
        // first case the nanoseconds go down: 2 seconds plus -800000000 ns gives 1.2, so no borrow
        // between the two fields is needed.
        EXPECT_EQ(compute_time(c.start, c.end), c.seconds);
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.logged});
        EXPECT_EQ(log.lines()[0].level, tavrel::kLogInfo);
        EXPECT_EQ(log.lines()[0].tag, "HDF_LOG_TAG");
    }
}

}  // namespace
