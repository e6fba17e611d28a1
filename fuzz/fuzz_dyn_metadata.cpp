// The bit reader and the CUVA dynamic metadata decoder on arbitrary bytes and lengths.
//
// Input: one flag byte (bits 0-1: offset of the reader's buffer from a word boundary; bits 2-7:
// how the length is chosen), then the payload. The tail of the input doubles as a program of
// reader operations. Checked, beyond memory safety:
// - the reader against a plain bit-array model: values inside the buffer, the bit count, the
//   window stopping once the buffer is consumed, 0 for counts outside 1..32;
// - the decoder against a straightforward reference decoder whenever the stream fits in the
//   given length; and always: the result code, counts within their arrays, fields within their
//   bit widths, unread elements untouched (both in a cleared and in a pre-filled record).
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tavrel/CuvaMetadata.h"
#include "tavrel/log.h"
#include "tavrel/metadata.h"

namespace {

void Quiet(void*, int, int, unsigned, const char*, const char*) {}

[[noreturn]] void Die(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// Bits [pos, pos + n) of `buf`, most significant first; n in 1..32.
uint32_t Bits(const uint8_t* buf, uint64_t pos, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t p = pos + i;
        v = (v << 1) | ((buf[p / 8] >> (7 - p % 8)) & 1u);
    }
    return v;
}

void CheckReader(const uint8_t* data, size_t size, unsigned align, const uint8_t* prog,
                 size_t progLen) {
    // The buffer is an exact heap block, `align` bytes after a word boundary.
    std::unique_ptr<uint8_t[]> block(new uint8_t[align + size]);
    uint8_t* buf = block.get() + align;
    std::memcpy(buf, data, size);
    const int len = static_cast<int>(size);
    BsInfo bs;
    InitBs(&bs, buf, len);
    const uint64_t end = 8ull * size;
    uint64_t pos = 0;      // window position of the model
    uint32_t read = 0;     // bits consumed
    bool tracking = true;  // false once a count outside the contract moved the reader
    for (size_t i = 0; i < progLen; ++i) {
        const int kind = prog[i] >> 6;
        const int n = (prog[i] & 63) - 2;  // -2..61
        const bool inContract = n >= 1 && n <= 32;
        uint32_t got = 0;
        if (kind == 0) {
            got = ShowBs(&bs, n);
        } else if (kind == 1) {
            if (SkipBs(&bs, n) != n) {
                Die("SkipBs result", n);
            }
        } else {
            got = GetBs(&bs, n);
        }
        if (kind != 1 && !inContract && got != 0) {
            Die("count outside 1..32 gave bits", n, got);
        }
        if (tracking && kind != 1 && inContract && pos + n <= end) {
            const uint32_t want = Bits(buf, pos, n);
            if (got != want) {
                Die("reader value", static_cast<long>(pos), n);
            }
        }
        if (kind != 0) {
            if (n < 0 || n > 32) {
                tracking = false;  // where the reader stands is not defined
            } else if (tracking) {
                read += static_cast<uint32_t>(n);
                if (static_cast<uint64_t>(read) < end) {
                    pos += static_cast<uint64_t>(n);
                }
                if (bs.bitsRead != read) {
                    Die("bitsRead", bs.bitsRead, read);
                }
            }
        }
        if (tracking && (bs.bitPos < 0 || bs.bitPos > 31)) {
            Die("bitPos out of 0..31", bs.bitPos);
        }
    }
    const uint32_t w = size >= 4 ? (static_cast<uint32_t>(data[0]) | data[1] << 8 | data[2] << 16 |
                                    static_cast<uint32_t>(data[3]) << 24)
                                 : 0x12345678u;
    if (ConvertEndian(w) != __builtin_bswap32(w)) {
        Die("ConvertEndian");
    }
}

// Reference decoder over a plain bit array; `ok` stays true while every read lies inside the
// buffer.
struct RefReader {
    const uint8_t* buf;
    uint64_t end;
    uint64_t pos = 0;
    bool ok = true;
    uint32_t Get(int n) {
        if (pos + n > end) {
            ok = false;
            pos += n;
            return 0;
        }
        const uint32_t v = Bits(buf, pos, n);
        pos += n;
        return v;
    }
};

int RefDecode(RefReader& r, tavrel::CuvaMetadata& m) {
    m.system_start_code = r.Get(8);
    if (m.system_start_code != 1) {
        return 1;
    }
    m.minimum_maxrgb = r.Get(12);
    m.average_maxrgb = r.Get(12);
    m.variance_maxrgb = r.Get(12);
    m.maximum_maxrgb = r.Get(12);
    m.tone_mapping_mode = r.Get(1);
    if (m.tone_mapping_mode == 1) {
        m.tone_mapping_param_num = r.Get(1) + 1;
        for (uint32_t i = 0; i < m.tone_mapping_param_num; ++i) {
            m.targeted_system_display_maximum_luminance[i] = r.Get(12);
            m.Base_flag[i] = static_cast<uint8_t>(r.Get(1));
            if (m.Base_flag[i] == 1) {
                m.mp[i] = r.Get(14);
                m.mm[i] = r.Get(6);
                m.ma[i] = r.Get(10);
                m.mb[i] = r.Get(10);
                m.mn[i] = r.Get(6);
                m.K1[i] = r.Get(2);
                m.K2[i] = r.Get(2);
                m.K3[i] = r.Get(4);
                m.Deltamode[i] = r.Get(3);
                m.Delta[i] = r.Get(7);
            }
            m.P3Spline_flag[i] = r.Get(1);
            if (m.P3Spline_flag[i] == 1) {
                m.P3Spline_num[i] = r.Get(1) + 1;
                for (uint32_t j = 0; j < m.P3Spline_num[i]; ++j) {
                    m.P3Spline_TH_mode[i][j] = r.Get(2);
                    const uint32_t mode = m.P3Spline_TH_mode[i][j];
                    m.P3Spline_TH_MB[i][j] = (mode == 0 || mode == 2) ? r.Get(8) : 0;
                    m.P3Spline_TH[i][j][0] = r.Get(12);
                    m.P3Spline_TH[i][j][1] = r.Get(10);
                    m.P3Spline_TH[i][j][2] = r.Get(10);
                    m.P3Spline_Strength[i][j] = r.Get(8);
                }
            }
        }
    }
    m.color_saturation_mapping_flag = r.Get(1);
    if (m.color_saturation_mapping_flag == 0) {
        return 0;
    }
    m.color_saturation_num = r.Get(3);
    for (uint32_t k = 0; k < m.color_saturation_num; ++k) {
        m.color_saturation_gain[k] = r.Get(8);
    }
    return 0;
}

void CheckWidth(uint32_t v, int bits, const char* name) {
    if (bits < 32 && (v >> bits) != 0) {
        Die(name, v, bits);
    }
}

// Invariants of a decode into a cleared record.
void CheckDecoded(const tavrel::CuvaMetadata& m, int ret, uint8_t first) {
    if (m.system_start_code != first) {
        Die("start code not stored", m.system_start_code, first);
    }
    if (m.system_start_code != 1) {
        tavrel::CuvaMetadata zero{};
        zero.system_start_code = m.system_start_code;
        if (ret != 1 || std::memcmp(&zero, &m, sizeof(m)) != 0) {
            Die("wrong start code: result or writes", ret);
        }
        return;
    }
    if (ret != 0) {
        Die("result with start code 1", ret);
    }
    CheckWidth(m.minimum_maxrgb, 12, "minimum_maxrgb");
    CheckWidth(m.average_maxrgb, 12, "average_maxrgb");
    CheckWidth(m.variance_maxrgb, 12, "variance_maxrgb");
    CheckWidth(m.maximum_maxrgb, 12, "maximum_maxrgb");
    CheckWidth(m.tone_mapping_mode, 1, "tone_mapping_mode");
    if (m.tone_mapping_param_num > 2 ||
        (m.tone_mapping_mode == 0) != (m.tone_mapping_param_num == 0)) {
        Die("tone_mapping_param_num", m.tone_mapping_param_num, m.tone_mapping_mode);
    }
    for (int i = 0; i < tavrel::kMaxParamSets; ++i) {
        const bool used = static_cast<uint32_t>(i) < m.tone_mapping_param_num;
        CheckWidth(m.targeted_system_display_maximum_luminance[i], 12, "target");
        CheckWidth(m.Base_flag[i], 1, "Base_flag");
        CheckWidth(m.mp[i], 14, "mp");
        CheckWidth(m.mm[i], 6, "mm");
        CheckWidth(m.ma[i], 10, "ma");
        CheckWidth(m.mb[i], 10, "mb");
        CheckWidth(m.mn[i], 6, "mn");
        CheckWidth(m.K1[i], 2, "K1");
        CheckWidth(m.K2[i], 2, "K2");
        CheckWidth(m.K3[i], 4, "K3");
        CheckWidth(m.Deltamode[i], 3, "Deltamode");
        CheckWidth(m.Delta[i], 7, "Delta");
        CheckWidth(m.P3Spline_flag[i], 1, "P3Spline_flag");
        if (m.P3Spline_num[i] > 2 || (m.P3Spline_flag[i] == 0) != (m.P3Spline_num[i] == 0)) {
            Die("P3Spline_num", m.P3Spline_num[i], m.P3Spline_flag[i]);
        }
        if (!used && (m.targeted_system_display_maximum_luminance[i] | m.Base_flag[i] | m.mp[i] |
                      m.P3Spline_flag[i] | m.P3Spline_num[i]) != 0) {
            Die("unused parameter set written", i);
        }
        if (m.Base_flag[i] == 0 && (m.mp[i] | m.mm[i] | m.ma[i] | m.mb[i] | m.mn[i] | m.K1[i] |
                                    m.K2[i] | m.K3[i] | m.Deltamode[i] | m.Delta[i]) != 0) {
            Die("base parameters written without Base_flag", i);
        }
        for (int j = 0; j < tavrel::kSplineSlots; ++j) {
            const bool seg = static_cast<uint32_t>(j) < m.P3Spline_num[i];
            CheckWidth(m.P3Spline_TH_mode[i][j], 2, "TH_mode");
            CheckWidth(m.P3Spline_TH_MB[i][j], 8, "TH_MB");
            CheckWidth(m.P3Spline_TH[i][j][0], 12, "TH1");
            CheckWidth(m.P3Spline_TH[i][j][1], 10, "TH2");
            CheckWidth(m.P3Spline_TH[i][j][2], 10, "TH3");
            CheckWidth(m.P3Spline_Strength[i][j], 8, "Strength");
            const uint32_t any = m.P3Spline_TH_mode[i][j] | m.P3Spline_TH_MB[i][j] |
                                 m.P3Spline_TH[i][j][0] | m.P3Spline_TH[i][j][1] |
                                 m.P3Spline_TH[i][j][2] | m.P3Spline_Strength[i][j];
            if (!seg && any != 0) {
                Die("unused spline slot written", i, j);
            }
            if ((m.P3Spline_TH_mode[i][j] & 1) != 0 && m.P3Spline_TH_MB[i][j] != 0) {
                Die("TH_MB of mode 1/3 not 0", i, j);
            }
        }
    }
    CheckWidth(m.color_saturation_mapping_flag, 1, "saturation flag");
    if (m.color_saturation_num > 7 ||
        (m.color_saturation_mapping_flag == 0 && m.color_saturation_num != 0)) {
        Die("color_saturation_num", m.color_saturation_num);
    }
    for (int k = 0; k < tavrel::kSaturationSlots; ++k) {
        CheckWidth(m.color_saturation_gain[k], 8, "gain");
        if (static_cast<uint32_t>(k) >= m.color_saturation_num && m.color_saturation_gain[k] != 0) {
            Die("unused gain written", k);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrel::SetLogSink(&Quiet, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    const uint8_t* payload = data + 1;
    const size_t n = size - 1;

    // The reader, with the last (up to 32) bytes as its program.
    const size_t progLen = n < 32 ? n : 32;
    CheckReader(payload, n, flags & 3u, payload + n - progLen, progLen);

    // The decoder, on an exact heap record.
    auto md = std::make_unique<hdmd::DynMetadata>();
    std::memset(md.get(), 0, sizeof(*md));
    const size_t copied = n < sizeof(md->payload) ? n : sizeof(md->payload);
    std::memcpy(md->payload, payload, copied);
    static const int kLengths[] = {
        -1,     INT_MIN, 0, 1, 59, 60, hdmd::kDynPayloadCapacity, hdmd::kDynPayloadCapacity + 1,
        INT_MAX};
    const unsigned sel = flags >> 2;  // 0..63
    int length;
    if (sel < 40) {
        length = static_cast<int>(copied);
    } else if (sel < 49) {
        length = kLengths[sel - 40];
    } else {
        length = static_cast<int>(copied) - static_cast<int>(sel - 48);  // truncations
    }
    md->payloadLength = length;

    tavrel::CuvaMetadata got{};
    const int ret = DecodeDynMetadata(md.get(), length, got);
    CheckDecoded(got, ret, md->payload[0]);

    const int effective =
        length < 0 ? 0 : (length > hdmd::kDynPayloadCapacity ? hdmd::kDynPayloadCapacity : length);
    RefReader ref{md->payload, 8ull * static_cast<unsigned>(effective)};
    tavrel::CuvaMetadata want{};
    const int wantRet = RefDecode(ref, want);
    if (ref.ok && (wantRet != ret || std::memcmp(&want, &got, sizeof(want)) != 0)) {
        Die("decoder differs from the reference", ret, wantRet);
    }

    // Into a pre-filled record: every byte is either what the cleared decode wrote or the fill.
    auto filled = std::make_unique<tavrel::CuvaMetadata>();
    std::memset(filled.get(), 0xEE, sizeof(*filled));
    DecodeDynMetadata(md.get(), length, *filled);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&got);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(filled.get());
    for (size_t i = 0; i < sizeof(got); ++i) {
        if (a[i] != b[i] && !(a[i] == 0 && b[i] == 0xEE)) {
            Die("decode into a filled record differs at byte", static_cast<long>(i));
        }
    }

    // DecodeToneMapping on its own keeps to its two sets whatever count the record holds.
    BsInfo bs;
    InitBs(&bs, md->payload, effective);
    auto direct = std::make_unique<tavrel::CuvaMetadata>();
    std::memset(direct.get(), 0, sizeof(*direct));
    direct->tone_mapping_param_num = (flags & 0x80) ? 0xFFFFFFFFu : (flags & 3u);
    if (DecodeToneMapping(&bs, *direct) != 0) {
        Die("DecodeToneMapping result");
    }
    return 0;
}
