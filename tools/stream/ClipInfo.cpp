/*
 * Collects what a clip holds in one pass over its pictures and renders the result as a summary
 * line, a text screen or JSON. ReadClipInfo does the collecting in the sink it gives to
 * ReadPictures, then fills the gaps from the container's own figures. The three writers work from
 * the finished ClipInfo alone, and both longer forms include the summary line. Unknown values
 * travel as -1 or 0, so each writer has to test for them before printing.
 */
#include "stream/ClipInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "frames/syntax.h"
#include "stream/Clip.h"
#include "stream/Extract.h"

namespace tool {
namespace {

constexpr double kQuickSeconds = 2.0;    // what --quick reads of a clip with timestamps
constexpr int64_t kQuickPictures = 120;  // and of one without

// Returns nullptr for a code without an entry, -1 included, and leaves the fallback text to the
// caller.
const char* Name(int code, const std::map<int, const char*>& names) {
    const auto it = names.find(code);
    return it == names.end() ? nullptr : it->second;
}

const std::map<int, const char*>& TransferNames() {
    static const std::map<int, const char*> n = {{1, "BT.709"},
                                                 {2, "unspecified"},
                                                 {4, "BT.470 M"},
                                                 {5, "BT.470 BG"},
                                                 {6, "BT.601"},
                                                 {8, "linear"},
                                                 {13, "sRGB"},
                                                 {14, "BT.2020 (10-bit)"},
                                                 {15, "BT.2020 (12-bit)"},
                                                 {16, "PQ (SMPTE ST 2084)"},
                                                 {18, "HLG (ARIB STD-B67)"}};
    return n;
}
const std::map<int, const char*>& PrimariesNames() {
    static const std::map<int, const char*> n = {{1, "BT.709"},
                                                 {2, "unspecified"},
                                                 {5, "BT.601 625"},
                                                 {6, "BT.601 525"},
                                                 {9, "BT.2020"},
                                                 {11, "DCI-P3 (SMPTE RP 431-2)"},
                                                 {12, "Display P3 (SMPTE EG 432-1)"}};
    return n;
}
const std::map<int, const char*>& MatrixNames() {
    static const std::map<int, const char*> n = {{0, "identity (GBR)"},
                                                 {1, "BT.709"},
                                                 {2, "unspecified"},
                                                 {6, "BT.601"},
                                                 {9, "BT.2020 non-constant luminance"},
                                                 {10, "BT.2020 constant luminance"}};
    return n;
}

// The number stays visible beside the name: 9 among the primaries gives "BT.2020 (9)", a code
// without an entry such as 3 gives "code (3)", and a negative one gives "not given".
std::string CodeText(int code, const std::map<int, const char*>& names) {
    if (code < 0) {
        return "not given";
    }
    const char* n = Name(code, names);
    return (n != nullptr ? std::string(n) : "code") + " (" + std::to_string(code) + ")";
}

// "2400" as "2,400".
std::string Grouped(int64_t v) {
    // The sign is kept apart so that it is not counted as a digit.
    std::string d = std::to_string(v < 0 ? -v : v);
    // Works from the right, so an inserted comma does not shift the positions still to come.
    // "1234567" becomes "1234,567" at 7, then "1,234,567" at 4, and the loop ends at 1.
    for (size_t at = d.size(); at > 3; at -= 3) {
        d.insert(at - 3, ",");
    }
    return (v < 0 ? "-" : "") + d;
}

// fmt must hold exactly one conversion for a double. Output beyond 63 characters is cut off.
std::string Num(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

// Code 4095 gives e = 1, then 0.1640625 / 0.1640625 = 1, and so 10000 nits. Code 0 gives e = 0,
// where the lower bound on the numerator yields 0 nits; without it, a negative base under a
// fractional exponent would give NaN. Negative codes count as 0.
double PqNits(int code) {
    // The 12-bit PQ code's light (ST 2084), for the target peaks.
    const double e = std::pow(std::max(code, 0) / 4095.0, 1 / 78.84375);
    const double l = std::max(e - 0.8359375, 0.0) / (18.8515625 - 18.6875 * e);
    return 10000.0 * std::pow(l, 1 / 0.1593017578125);
}

// Compares field by field, since padding bytes in the struct could differ between equal records.
// Values count even when their flag is off, so two records without a mastering display are equal
// only if their unused fields agree too.
bool SameStatic(const StaticInfo& a, const StaticInfo& b) {
    return a.mastering == b.mastering && a.maxMasteringLum == b.maxMasteringLum &&
           a.minMasteringLum == b.minMasteringLum && a.contentLight == b.contentLight &&
           a.maxCll == b.maxCll && a.maxFall == b.maxFall && a.primaries == b.primaries &&
           std::memcmp(a.primary, b.primary, sizeof(a.primary)) == 0 &&
           std::memcmp(a.whitePoint, b.whitePoint, sizeof(a.whitePoint)) == 0;
}

std::string ProfileName(int p) {
    switch (p) {
        case 1:
            return "Main";
        case 2:
            return "Main 10";
        case 3:
            return "Main Still Picture";
        case 4:
            return "Range Extensions";
        default:
            return "profile " + std::to_string(p);
    }
}

std::string ChromaName(int c) {
    static const char* const names[4] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    // The range test guards the table: 1 gives "4:2:0", and 4 falls through to "chroma format 4".
    return c >= 0 && c < 4 ? names[c] : "chroma format " + std::to_string(c);
}

}  // namespace

ClipInfo ReadClipInfo(const std::string& path, bool quick) {
    ClipInfo info;
    info.path = path;
    info.quick = quick;
    const ClipKind kind = DetectClip(path);
    // Has to stay alive throughout ReadPictures, because the payloads are decoded inside the sink.
    LogCapture quiet(false);  // the decoder's lines about refused payloads
    // Holds hashes instead of payloads, which keeps memory small on long clips. Payloads with the
    // same hash count as one.
    std::unordered_set<uint64_t> payloads;
    bool first = true;
    StaticInfo previous;
    int64_t minPts = 0, maxPts = 0;
    bool havePts = false;
    double secondsPerTick = 0;
    ContainerInfo container;
    bool haveContainer = false;
    ReadPictures(path, kind, [&](PictureMeta&& p, const ClipContext& ctx) {
        if (first) {
            // Copied because the context belongs to the reader and is gone when ReadPictures
            // returns, while the gaps are filled after that.
            container = ctx.container;
            haveContainer = ctx.kind == ClipKind::kContainer;
            info.container = haveContainer ? ctx.container.format : "hevc";
        }
        // Taken at every picture, since a raw stream learns it from its SPS.
        secondsPerTick = ctx.secondsPerTick;
        if (ctx.haveSps) {
            const SpsInfo& s = ctx.sps;
            // Format fields follow the SPS of the latest picture, so the last one read wins. The
            // colour codes are replaced only by stated values: a later SPS that leaves one unsaid
            // does not erase it.
            info.profile = s.profile;
            info.level = s.level;
            info.width = s.width;
            info.height = s.height;
            info.chromaFormat = s.chromaFormat;
            info.bitDepth = s.bitDepth;
            if (s.primaries >= 0) {
                info.primaries = s.primaries;
            }
            if (s.transfer >= 0) {
                info.transfer = s.transfer;
            }
            if (s.matrix >= 0) {
                info.matrix = s.matrix;
            }
            if (s.fullRange >= 0) {
                info.fullRange = s.fullRange;
            }
            // Keeps the first rate found, unlike the fields above. A time scale of 60000 with 1001
            // units per tick gives about 59.94.
            if (info.frameRate <= 0 && s.timeScale > 0 && s.numUnitsInTick > 0) {
                info.frameRate = static_cast<double>(s.timeScale) / s.numUnitsInTick;
            }
        }
        // The zero-based position in presentation order, used for the first and last CUVA picture.
        const int64_t index = info.picturesRead++;
        // The static metadata in force: the picture's messages, else the container's.
        const StaticInfo st = WithContainerStatic(p.staticInfo, ctx.container.staticInfo);
        if (first) {
            info.staticInfo = st;
        } else if (!SameStatic(st, previous)) {
            ++info.staticChanges;
        }
        previous = st;
        if (p.hasPts) {
            minPts = havePts ? std::min(minPts, p.pts) : p.pts;
            maxPts = havePts ? std::max(maxPts, p.pts) : p.pts;
            havePts = true;
        }
        if (p.hasCuva) {
            ++info.cuvaPictures;
            if (info.firstCuva < 0) {
                info.firstCuva = index;
            }
            info.lastCuva = index;
            payloads.insert(std::hash<std::string>()(std::string(p.cuva.begin(), p.cuva.end())));
            // A refused payload still counts as a CUVA picture and in the distinct payloads, but
            // reaches neither map below. The CUVA pictures are therefore the refused ones plus all
            // the counts in parameterSets.
            if (!DecoderRefusal(p.cuva).empty()) {
                ++info.refusedPayloads;
            } else {
                tavrel::CuvaMetadata meta{};
                DecodePayload(p.cuva, meta);
                // Modes other than 1 count as 0 sets. The number is limited while still unsigned,
                // so that a huge value cannot turn negative in the cast, and it then bounds the
                // loop over the peaks.
                const int sets = meta.tone_mapping_mode == 1
                                     ? static_cast<int>(std::min<uint32_t>(
                                           meta.tone_mapping_param_num, tavrel::kMaxParamSets))
                                     : 0;
                ++info.parameterSets[sets];
                for (int i = 0; i < sets; ++i) {
                    // Counts parameter sets, not pictures: a picture whose two sets share a peak
                    // adds 2 to that code.
                    ++info.targetPeaks[static_cast<int>(
                        meta.targeted_system_display_maximum_luminance[i])];
                }
            }
        }
        first = false;
        if (quick) {
            if (havePts && secondsPerTick > 0) {
                // True means read on. With a time base of 1/1000 and a picture every 40 ticks, the
                // 51st picture brings the span to 2000 ticks, or 2.0 s, and is the last one read.
                return static_cast<double>(maxPts - minPts) * secondsPerTick < kQuickSeconds;
            }
            // The count already includes this picture, so the reading ends after exactly 120.
            return info.picturesRead < kQuickPictures;
        }
        return true;
    });
    info.distinctPayloads = payloads.size();
    // Done after the pass, so that a value from any SPS, even a late one, takes precedence over
    // the container's.
    if (haveContainer) {
        if (info.primaries < 0) {
            info.primaries = container.primaries;
        }
        if (info.transfer < 0) {
            info.transfer = container.transfer;
        }
        if (info.matrix < 0) {
            info.matrix = container.matrix;
        }
        if (info.fullRange < 0) {
            info.fullRange = container.fullRange;
        }
        // The stream's own timing first: a remux may leave the container an average that
        // drifts from it.
        if (info.frameRate <= 0 && container.frameRateNum > 0) {
            info.frameRate = static_cast<double>(container.frameRateNum) / container.frameRateDen;
        }
    }
    if (quick) {
        // The quick reading saw only the beginning, so totals come from the container. A raw
        // stream has none and gets 0 and -1, the marks for unknown.
        info.pictures = haveContainer ? container.frames : 0;
        info.duration = haveContainer ? container.durationSeconds : -1;
        info.durationStated = info.duration >= 0;
        if (info.pictures <= 0 && info.duration > 0 && info.frameRate > 0) {
            info.pictures = 0;  // unknown: the container states no count
        }
    } else {
        info.pictures = info.picturesRead;
        info.picturesCounted = true;
        // The last timestamp is where the last picture starts, so one picture's length is added:
        // pictures at 0, 40 and 80 ms at 25 per second last 0.12 s. With an unknown rate the plain
        // span remains.
        if (havePts && secondsPerTick > 0) {
            info.duration = static_cast<double>(maxPts - minPts) * secondsPerTick +
                            (info.frameRate > 0 ? 1 / info.frameRate : 0);
        } else if (info.frameRate > 0) {
            info.duration = static_cast<double>(info.pictures) / info.frameRate;
        }
    }
    return info;
}

std::string ClipSummaryLine(const ClipInfo& i) {
    std::string t;
    const int tr = i.transfer;
    // PQ and HLG get short names here; other codes keep the long form with their number, such as
    // "BT.709 (1)".
    t += tr == 16   ? "PQ"
         : tr == 18 ? "HLG"
         : tr < 0   ? "transfer not given"
                    : CodeText(tr, TransferNames());
    const char* prim = Name(i.primaries, PrimariesNames());
    t += ", " + std::string(i.primaries == 9  ? "BT.2020"
                            : prim != nullptr ? prim
                                              : "primaries not given");
    const StaticInfo& s = i.staticInfo;
    if (s.mastering) {
        // The maximum is in whole nits, the minimum in units of 0.0001 nit: a stored 50 prints as
        // 0.005.
        t += ", mastering " + Grouped(s.maxMasteringLum) + " nits / " +
             Num("%g", s.minMasteringLum / 10000.0);
    }
    if (s.contentLight) {
        t += ", MaxCLL " + Grouped(s.maxCll);
    }
    if (!s.any()) {
        t += ", no static metadata";
    }
    // The CUVA count covers the pictures read, so a quick reading is set against that number and
    // not the container's total, as in "CUVA on 120 of 120 frames read".
    const std::string of = i.picturesCounted ? Grouped(i.pictures) : Grouped(i.picturesRead);
    t += ", CUVA on " + Grouped(i.cuvaPictures) + " of " + of + " frames";
    if (!i.picturesCounted) {
        t += " read";
    }
    return t;
}

std::string ClipInfoText(const ClipInfo& i) {
    std::string t = i.path + ": " + ClipSummaryLine(i) + "\n";
    auto line = [&](const std::string& k, const std::string& v) {
        t += "  " + k + ": " + v + "\n";
    };
    line("container", i.container == "hevc" ? "raw HEVC stream (Annex B)" : i.container);
    // The level is stored as 30 times its number: 153 prints as 5.1.
    line("codec", "HEVC " + ProfileName(i.profile) + ", level " + Num("%g", i.level / 30.0));
    line("picture", std::to_string(i.width) + "x" + std::to_string(i.height) + ", " +
                        ChromaName(i.chromaFormat) + ", " + std::to_string(i.bitDepth) + "-bit");
    line("frame rate", i.frameRate > 0 ? Num("%.6g", i.frameRate) + " per second" : "not given");
    std::string d = i.duration >= 0 ? Num("%.3f", i.duration) + " s" : "not known";
    // The note appears only where the figure was taken over unmeasured.
    if (i.quick && i.durationStated) {
        d += " (as the container states it)";
    }
    line("duration", d);
    if (i.picturesCounted) {
        line("frames", Grouped(i.pictures));
    } else {
        // A quick reading shows both numbers, for example "2,400 as the container announces; 120
        // read (--quick)".
        line("frames", (i.pictures > 0 ? Grouped(i.pictures) + " as the container announces"
                                       : std::string("not known without reading every packet")) +
                           "; " + Grouped(i.picturesRead) + " read (--quick)");
    }
    line("transfer", CodeText(i.transfer, TransferNames()));
    line("primaries", CodeText(i.primaries, PrimariesNames()));
    line("matrix", CodeText(i.matrix, MatrixNames()));
    line("range", i.fullRange == 1   ? "full"
                  : i.fullRange == 0 ? "limited"
                                     : "limited (not stated)");
    const StaticInfo& s = i.staticInfo;
    if (s.mastering) {
        std::string m =
            Num("%g", s.minMasteringLum / 10000.0) + " to " + Grouped(s.maxMasteringLum) + " nits";
        if (s.primaries) {
            // Chromaticities are stored in steps of 0.00002, so 15635 and 16450 print as (0.3127,
            // 0.3290).
            auto xy = [](const uint16_t* v) {
                return "(" + Num("%.4f", v[0] / 50000.0) + ", " + Num("%.4f", v[1] / 50000.0) + ")";
            };
            m += "; red " + xy(s.primary[0]) + ", green " + xy(s.primary[1]) + ", blue " +
                 xy(s.primary[2]) + ", white " + xy(s.whitePoint);
        }
        line("mastering display", m);
    } else {
        line("mastering display", "not given");
    }
    line("content light", s.contentLight ? "MaxCLL " + Grouped(s.maxCll) + " nits, MaxFALL " +
                                               Grouped(s.maxFall) + " nits"
                                         : std::string("not given"));
    if (i.staticChanges > 0) {
        line("static metadata changes",
             Grouped(static_cast<int64_t>(i.staticChanges)) + " time(s)");
    }
    std::string c = Grouped(i.cuvaPictures) + " of " + Grouped(i.picturesRead) + " frames";
    // Without a CUVA picture the two positions are still -1 and must not be printed. Otherwise
    // they are zero-based.
    if (i.cuvaPictures > 0) {
        c += ", the first " + Grouped(i.firstCuva) + ", the last " + Grouped(i.lastCuva) + "; " +
             Grouped(static_cast<int64_t>(i.distinctPayloads)) + " distinct payload(s)";
        if (i.refusedPayloads > 0) {
            c += ", " + Grouped(i.refusedPayloads) + " the decoder refuses";
        }
    }
    line("CUVA metadata", c);
    if (!i.parameterSets.empty()) {
        std::string p;
        // The map is sorted by number of sets, which gives text such as "2,380 frame(s) with 1, 20
        // frame(s) with 2".
        for (const auto& kv : i.parameterSets) {
            p += (p.empty() ? "" : ", ") + Grouped(kv.second) + " frame(s) with " +
                 std::to_string(kv.first);
        }
        line("parameter sets", p);
    }
    if (!i.targetPeaks.empty()) {
        std::string p;
        for (const auto& kv : i.targetPeaks) {
            // The last number is a count of parameter sets, so it can exceed the number of frames.
            p += (p.empty() ? "" : ", ") + Num("%.0f", PqNits(kv.first)) + " nits (code " +
                 std::to_string(kv.first) + ") in " + Grouped(kv.second);
        }
        line("target peaks", p);
    }
    return t;
}

Json ClipInfoJson(const ClipInfo& i) {
    Json o = Json::object();
    // Turns the internal marks for unknown into null, so that a reader of the JSON need not know
    // about 0 or -1.
    auto opt = [](double v, bool ok) { return ok ? Json(v) : Json(nullptr); };
    o["path"] = i.path;
    o["summary"] = ClipSummaryLine(i);
    o["quick"] = i.quick;
    o["container"] = i.container;
    o["codec"] =
        Json{{"name", "hevc"}, {"profile", ProfileName(i.profile)}, {"level", i.level / 30.0}};
    o["width"] = i.width;
    o["height"] = i.height;
    o["chroma"] = ChromaName(i.chromaFormat);
    o["bitDepth"] = i.bitDepth;
    o["frameRate"] = opt(i.frameRate, i.frameRate > 0);
    o["durationSeconds"] = opt(i.duration, i.duration >= 0);
    // A counted total is written even when it is 0; an announced one only when positive, since 0
    // there means unknown.
    o["frames"] = i.picturesCounted || i.pictures > 0 ? Json(i.pictures) : Json(nullptr);
    o["framesCounted"] = i.picturesCounted;
    o["framesRead"] = i.picturesRead;
    auto code = [](int c) { return c >= 0 ? Json(c) : Json(nullptr); };
    o["transfer"] = code(i.transfer);
    o["primaries"] = code(i.primaries);
    o["matrix"] = code(i.matrix);
    // Merges a stated and an unstated limited range, which the text form tells apart.
    o["range"] = i.fullRange == 1 ? "full" : "limited";
    Json st = Json::object();
    const StaticInfo& s = i.staticInfo;
    if (s.mastering) {
        st["maxMasteringLum"] = s.maxMasteringLum;
        st["minMasteringLum"] = s.minMasteringLum / 10000.0;
        if (s.primaries) {
            st["masteringPrimaries"] = StaticPrimariesJson(s);
            st["whitePoint"] = Json::array({s.whitePoint[0] / 50000.0, s.whitePoint[1] / 50000.0});
        }
    }
    if (s.contentLight) {
        st["maxCll"] = s.maxCll;
        st["maxFall"] = s.maxFall;
    }
    // Null stands for no static metadata at all. Otherwise the object holds just the parts that
    // are present, so a reader must expect missing keys.
    o["static"] = s.any() ? st : Json(nullptr);
    o["staticChanges"] = i.staticChanges;
    Json c = Json::object();
    c["frames"] = i.cuvaPictures;
    c["of"] = i.picturesRead;
    c["first"] = i.firstCuva >= 0 ? Json(i.firstCuva) : Json(nullptr);
    c["last"] = i.lastCuva >= 0 ? Json(i.lastCuva) : Json(nullptr);
    c["distinctPayloads"] = i.distinctPayloads;
    c["refusedPayloads"] = i.refusedPayloads;
    Json sets = Json::object();
    for (const auto& kv : i.parameterSets) {
        // Object keys have to be strings, so the number of sets is converted.
        sets[std::to_string(kv.first)] = kv.second;
    }
    c["framesByParameterSets"] = sets;
    Json peaks = Json::array();
    for (const auto& kv : i.targetPeaks) {
        // An array keeps the codes numeric and in ascending order, each with its light level
        // worked out.
        peaks.push_back(Json{{"code", kv.first}, {"nits", PqNits(kv.first)}, {"sets", kv.second}});
    }
    c["targetPeaks"] = peaks;
    o["cuva"] = c;
    return o;
}

}  // namespace tool
