// Writes the seed corpus of the fuzz targets: make_seeds <dir> creates <dir>/<target>/<seed> for
// every target. The seeds are valid inputs that take every branch of the bitstream syntax, every
// content type and table mode, and multi-frame sessions whose tables carry over.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "seed_hevc.h"
#include "testing/DisplayModel.h"
#include "testing/FuzzFrameInput.h"
#include "testing/SeedStreams.h"

namespace {

namespace fs = std::filesystem;
using tavrel_fuzz::ByteSink;
using tavrel_fuzz::FrameInput;

void Save(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(dir);
    std::ofstream f(dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> SdrTable(size_t n, int kind) {
    std::vector<uint8_t> t(n);
    for (size_t k = 0; k < n; ++k) {
        t[k] = kind == 0 ? static_cast<uint8_t>(2 * k + 1)             // identity
                         : static_cast<uint8_t>(255 - (k * 3) % 256);  // strong gains
    }
    return t;
}

// A session: Init with screen type 1, then the frames.
std::vector<uint8_t> Session(const std::vector<FrameInput>& frames) {
    ByteSink w;
    w.U8(1);
    w.U8(1);
    for (const FrameInput& f : frames) {
        w.U8(0);  // operation: frame
        tavrel_fuzz::WriteFrame(w, f);
    }
    return w.out;
}

FrameInput Frame(uint8_t type, uint8_t lutMode, std::vector<uint8_t> payload) {
    FrameInput f;
    f.contentType = type;
    f.lutMode = lutMode;
    f.payload = std::move(payload);
    return f;
}

// An SEI NAL unit (prefix 39 or suffix 40) of (type, payload) messages, with emulation prevention.
std::vector<uint8_t> SeiUnit(int nalType,
                             const std::vector<std::pair<int, std::vector<uint8_t>>>& m) {
    std::vector<uint8_t> rbsp;
    for (const auto& msg : m) {
        for (size_t v : {static_cast<size_t>(msg.first), msg.second.size()}) {
            for (; v >= 255; v -= 255) {
                rbsp.push_back(0xFF);
            }
            rbsp.push_back(static_cast<uint8_t>(v));
        }
        rbsp.insert(rbsp.end(), msg.second.begin(), msg.second.end());
    }
    rbsp.push_back(0x80);
    std::vector<uint8_t> out = {0, 0, 0, 1, static_cast<uint8_t>(nalType << 1), 1};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The stream with `unit` inserted before every picture's first slice segment, or after it
// (`after`, for suffix units).
std::vector<uint8_t> AtEverySlice(const std::vector<uint8_t>& s, const std::vector<uint8_t>& unit,
                                  bool after) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && ((s[i + 3] >> 1) & 0x3f) < 32 &&
            (s[i + 5] & 0x80) != 0) {
            at.push_back(i);
        }
    }
    std::vector<uint8_t> out;
    size_t pos = 0;
    for (size_t k = 0; k < at.size(); ++k) {
        const size_t cut = after ? (k + 1 < at.size() ? at[k + 1] : s.size()) : at[k];
        out.insert(out.end(), s.begin() + static_cast<long>(pos),
                   s.begin() + static_cast<long>(cut));
        out.insert(out.end(), unit.begin(), unit.end());
        pos = cut;
    }
    out.insert(out.end(), s.begin() + static_cast<long>(pos), s.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const std::vector<tavrel_seed::Stream> streams = tavrel_seed::SeedStreams();

    // Bitstreams: flag byte 0 (aligned buffer, length = payload size); the longest also at the
    // three unaligned offsets and cut short.
    for (const tavrel_seed::Stream& s : streams) {
        std::vector<uint8_t> in{0};
        const std::vector<uint8_t> b = tavrel_seed::Encode(s);
        in.insert(in.end(), b.begin(), b.end());
        Save(root / "fuzz_dyn_metadata", s.name, in);
        if (s.name == "two_sets_longest") {
            for (uint8_t align = 1; align < 4; ++align) {
                in[0] = align;
                Save(root / "fuzz_dyn_metadata", s.name + "_offset" + std::to_string(align), in);
            }
            in[0] = static_cast<uint8_t>(52 << 2);  // four bytes short
            Save(root / "fuzz_dyn_metadata", s.name + "_cut", in);
        }
    }

    // SDR tables.
    for (size_t n : {size_t{3}, size_t{128}, size_t{1024}}) {
        std::vector<uint8_t> in{0};
        const std::vector<uint8_t> t = SdrTable(n, 0);
        in.insert(in.end(), t.begin(), t.end());
        Save(root / "fuzz_sdr_metadata", "table_" + std::to_string(n), in);
    }

    // Frames: every stream as a PQ and an HLG CUVA frame; every content type and table mode.
    for (const tavrel_seed::Stream& s : streams) {
        const std::vector<uint8_t> b = tavrel_seed::Encode(s);
        Save(root / "fuzz_frames", "pq_" + s.name, Session({Frame(0, 0, b)}));
        Save(root / "fuzz_frames", "hlg_" + s.name, Session({Frame(1, 0, b), Frame(1, 1, b)}));
    }
    const std::vector<uint8_t> longest = tavrel_seed::Encode(streams[7]);
    for (uint8_t type = 0; type < 6; ++type) {
        std::vector<FrameInput> frames;
        for (uint8_t lutMode = 0; lutMode < 5; ++lutMode) {
            frames.push_back(Frame(type, lutMode, type == 4 ? SdrTable(128, 1) : longest));
        }
        Save(root / "fuzz_frames", "type" + std::to_string(type) + "_all_modes", Session(frames));
    }
    {
        FrameInput sdr = Frame(4, 3, SdrTable(128, 0));
        sdr.hdrFlag = 1;  // SDR flag
        FrameInput refused = Frame(0, 1, longest);
        refused.hdrFlag = 1;
        FrameInput missing = Frame(2, 0, {});
        missing.missing = 0x0F;
        Save(root / "fuzz_frames", "sdr_then_hdr",
             Session({sdr, Frame(0, 0, longest), Frame(0, 3, longest), refused, missing,
                      Frame(5, 0, longest), Frame(3, 1, {})}));
    }

    // Refresh sessions (layout in fuzz_refresh.cpp): both parameter sets on both screen kinds,
    // every strength, the statistics-only mode, faulty static metadata, and frames in between.
    struct Refresh {
        uint8_t mastering, lutMode, strength, avgMode, refreshMode, force;
        uint16_t maxCll, maxFall;
        uint8_t level;
    };
    auto refresh = [](ByteSink& w, const Refresh& r) {
        w.U8(0);
        w.U8(r.mastering);
        w.U16(r.maxCll);
        w.U16(r.maxFall);
        w.U8(r.level);
        w.U8(r.avgMode);
        w.U8(r.strength);
        w.U8(r.lutMode);
        w.U8(r.refreshMode);
        w.U8(r.force);
    };
    auto init = [](ByteSink& w, uint8_t screen) {
        w.U8(2);
        w.U8(screen);
    };
    auto frame = [](ByteSink& w, const FrameInput& f) {
        w.U8(1);
        tavrel_fuzz::WriteFrame(w, f);
    };
    for (uint8_t screen = 0; screen < 2; ++screen) {
        for (uint8_t lutMode = 0; lutMode < 3; ++lutMode) {
            ByteSink w;
            init(w, screen);
            frame(w, Frame(2, 0, {}));
            for (uint8_t strength = 0; strength < 4; ++strength) {
                refresh(w, {0, lutMode, strength, static_cast<uint8_t>(strength % 3), 0, 0, 800,
                            200, static_cast<uint8_t>(60 * strength)});
            }
            frame(w, Frame(2, 1, {}));
            frame(w, Frame(0, 2, longest));
            Save(root / "fuzz_refresh",
                 "screen" + std::to_string(screen) + "_lutmode" + std::to_string(lutMode), w.out);
        }
    }
    // Sessions whose frames differ in one input only (the saturation gains, the screen peak, the
    // signal kind, the table mode), where a table kept from the frame before must not be reused;
    // for both targets that run frames.
    std::vector<FrameInput> cuvaChanges;
    {
        tavrel_seed::Stream s = streams[4];  // one set; a second gain above 3 switches it off
        cuvaChanges.push_back(Frame(0, 0, tavrel_seed::Encode(s)));
        for (const std::vector<uint32_t>& gains :
             std::vector<std::vector<uint32_t>>{{38}, {39}, {39, 3}, {40, 1}, {40, 4}, {}}) {
            s.gains = gains;
            cuvaChanges.push_back(Frame(0, 1, tavrel_seed::Encode(s)));
        }
        s.saturation = false;
        cuvaChanges.push_back(Frame(0, 2, tavrel_seed::Encode(s)));
        cuvaChanges.push_back(Frame(1, 1, tavrel_seed::Encode(s)));
        for (FrameInput& f : cuvaChanges) {
            f.cuvaPeak = 4;  // a 203-nit screen, so that the curve compresses
        }
    }
    std::vector<FrameInput> staticChanges;
    for (uint8_t peak : {5, 6, 5, 7, 3}) {  // 500, 1000, 500, 1200, 100 nits
        FrameInput f = Frame(2, 1, {});
        f.staticPeak = peak;
        staticChanges.push_back(f);
    }
    staticChanges.push_back(Frame(3, 1, {}));
    staticChanges.push_back(Frame(4, 3, SdrTable(128, 0)));
    staticChanges.push_back(Frame(0, 3, longest));
    const std::pair<const char*, const std::vector<FrameInput>*> changes[] = {
        {"one_input_changes_cuva", &cuvaChanges}, {"one_input_changes_static", &staticChanges}};
    for (const auto& c : changes) {
        Save(root / "fuzz_frames", c.first, Session(*c.second));
        ByteSink w;
        init(w, 1);
        for (const FrameInput& f : *c.second) {
            frame(w, f);
        }
        Save(root / "fuzz_refresh", c.first, w.out);
    }
    {
        ByteSink w;
        init(w, 0);
        refresh(w, {3, 0, 0, 0, 1, 0, 0, 0, 100});      // lost static metadata
        refresh(w, {1, 1, 1, 1, 0, 0, 300, 400, 239});  // content level below frame average
        refresh(w, {2, 1, 1, 0, 2, 1, 1000, 51, 0});    // refused check, forced refresh
        w.U8(3);                                        // permission words 0 and 0
        w.U8(1);
        w.U8(1);
        refresh(w, {0, 0, 1, 0, 0, 1, 1000, 400, 120});
        frame(w, Frame(0, 0, longest));
        Save(root / "fuzz_refresh", "faulty_metadata", w.out);
    }
    // HEVC streams for the NAL and SEI layer: the sample stream, and variants with several
    // messages in one unit, a foreign T.35 message, a payload long enough for 0xFF size bytes and
    // needing emulation prevention, and a suffix unit.
    {
        const std::vector<uint8_t> sample(std::begin(tavrel_seed::kSampleStream),
                                          std::end(tavrel_seed::kSampleStream));
        const std::vector<uint8_t> cuva = {0x26, 0x00, 0x04, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00};
        std::vector<uint8_t> longCuva = {0x26, 0x00, 0x04, 0x00, 0x05, 0x01};
        longCuva.resize(300, 0);
        const std::vector<uint8_t> foreign = {0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04};
        const std::vector<uint8_t> light = {0x03, 0xE8, 0x01, 0x90};
        const fs::path dir = root / "fuzz_stream";
        Save(dir, "sample", sample);
        Save(dir, "sample_shared_unit",
             AtEverySlice(sample, SeiUnit(39, {{4, foreign}, {4, cuva}, {144, light}}), false));
        Save(dir, "sample_long_payload", AtEverySlice(sample, SeiUnit(39, {{4, longCuva}}), false));
        Save(dir, "sample_suffix",
             AtEverySlice(sample, SeiUnit(40, {{4, cuva}, {5, foreign}}), true));
        Save(dir, "sample_cut", std::vector<uint8_t>(sample.begin(), sample.begin() + 250));
    }
    // Containers: the start of each family (the clips themselves are in fuzz/clips/, made with
    // ffmpeg): an EBML header and an empty segment, an 'ftyp' box with a 64-bit size and an
    // empty 'moov', and two MPEG-TS packets.
    {
        const fs::path dir = root / "fuzz_container";
        Save(dir, "matroska_head",
             {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x81, 0x6D, 0x18, 0x53, 0x80, 0x67, 0x80});
        Save(dir, "mp4_large_ftyp",
             {0,   0,   0,   1,   'f', 't', 'y', 'p', 0, 0, 0, 0, 0,   0,   0,   24,
              'i', 's', 'o', 'm', 0,   0,   2,   0,   0, 0, 0, 8, 'm', 'o', 'o', 'v'});
        std::vector<uint8_t> ts(376, 0xFF);
        for (size_t at = 0; at < ts.size(); at += 188) {
            ts[at] = 0x47;
            ts[at + 1] = 0x40;
            ts[at + 2] = 0;
            ts[at + 3] = static_cast<uint8_t>(0x10 | (at / 188));
        }
        Save(dir, "mpegts_pat", ts);
    }
    // Display blocks (layout in fuzz_display.cpp): tables that change nothing on either kind of
    // segment header, and all-ones words, each with a ramp of greys and colours over two rows.
    {
        std::vector<std::pair<std::string, tavrel_display_test::Words>> blocks = {
            {"identity_sdr_headers", tavrel_display_test::IdentityBlock(false)},
            {"identity_hdr_headers", tavrel_display_test::IdentityBlock(true)},
            {"all_ones", tavrel_display_test::Words(tavrel_display_test::kWords, 0xffff)},
        };
        for (const auto& [name, words] : blocks) {
            std::vector<uint8_t> in = tavrel_display_test::Bytes(words);
            in.push_back(36);  // 37 pixels a row
            for (int i = 0; i < 74; ++i) {
                const int level = i * 1100 / 74;
                for (int c = 0; c < 3; ++c) {
                    const int v = i % 2 ? level : (level * (c + 1)) / 3;
                    in.push_back(static_cast<uint8_t>(v & 0xff));
                    in.push_back(static_cast<uint8_t>(v >> 8));
                }
            }
            Save(root / "fuzz_display", name, in);
        }
    }
    return 0;
}
