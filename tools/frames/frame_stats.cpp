/*
 * Runs frames through the engine and turns the outcome into one record per frame, a JSON or CSV
 * row per record and totals for a sequence. StatsRunner::Run parses a document, runs it, decodes
 * its metadata again and then probes the state the run left in the engine and in the register
 * tables. ReadPeaks, TableCurve and LumaGainAt do the probing, so they describe whichever frame
 * was run last. Frames must come in order, because Run compares each with the previous curve and
 * carries the last chosen set forward, and StatsSummary::Add compares neighbours as well.
 */
#include "frames/frame_stats.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "frames/syntax.h"
#include "tavrel/metadata.h"

namespace tool {
namespace {

// Endings of the outNitsAt and gainAt members. The order must match the inputs array in
// StatsRunner::Run, and the joined names are spelt out again in StatsColumns.
const char* const kPointNames[kProbePoints] = {"SourcePeak", "ContentPeak", "Average", "100",
                                               "203"};

Json Number(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

std::string CsvNumber(double v) {
    if (!std::isfinite(v)) {
        return "";
    }
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.6g", v);
    return buf;
}

// Everything that makes a curve: the curve record as the tool prints it (without the engine's
// limits and content statistics), and the luma tables.
std::string CurveIdentity(tavrel::TavrelAlgo& e, const hdmd::HdrRegister& reg) {
    Json curve = CurveToJson(e);
    curve.erase("limits");
    std::string id = curve.dump();
    // The tables go in as raw bytes with an explicit length, since a zero byte would end a C
    // string. One differing entry is enough to make another identity.
    id.append(reinterpret_cast<const char*>(reg.lumaLutFine), sizeof(reg.lumaLutFine));
    id.append(reinterpret_cast<const char*>(reg.lumaLutCoarse), sizeof(reg.lumaLutCoarse));
    return id;
}

// Compares the eight base values bit by bit, so two curves match only when the search gave exactly
// the same floats. Copying them into arrays keeps the other members, such as curveMode, out of the
// comparison.
bool SameBase(const tavrel::cuva_curve& a, const tavrel::cuva_curve& b) {
    const float x[] = {a.p, a.m, a.a, a.b, a.n, a.K1, a.K2, a.K3};
    const float y[] = {b.p, b.m, b.a, b.b, b.n, b.K1, b.K2, b.K3};
    return std::memcmp(x, y, sizeof(x)) == 0;
}

// Lowest input (PQ) in [0, hi] at which the curve's output passes `screenPq`, for a curve that
// passes it at `hi`.
double CrossingPq(tavrel::TavrelAlgo& e, double hi, double screenPq) {
    double lo = 0;
    if (TableCurve(e, lo) > screenPq) {
        return lo;
    }
    // Halves the interval while keeping the output at lo not above screenPq and the output at hi
    // above it. Forty steps shrink it to hi / 2^40, under 1e-12 for a PQ value up to 1, and hi is
    // returned as the side that passes.
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        (TableCurve(e, mid) > screenPq ? hi : lo) = mid;
    }
    return hi;
}

}  // namespace

const char* ContentPeakFromName(ContentPeakFrom from) {
    switch (from) {
        case ContentPeakFrom::kMaxRgb:
            return "maximum_maxrgb";
        case ContentPeakFrom::kMaxCll:
            return "maxCll";
        case ContentPeakFrom::kMastering:
            return "mastering";
        case ContentPeakFrom::kNone:
            break;
    }
    return "none";
}

const std::vector<std::string>& StatsColumns() {
    // StatsCsvHeader prints these names while the cells come from StatsToJson, so a column has to
    // be added to both at the same place.
    static const std::vector<std::string> columns = {"index",
                                                     "pts",
                                                     "name",
                                                     "content",
                                                     "accepted",
                                                     "status",
                                                     "reason",
                                                     "minimum_maxrgbNits",
                                                     "average_maxrgbNits",
                                                     "variance_maxrgbNits",
                                                     "maximum_maxrgbNits",
                                                     "chosenSet",
                                                     "chosenSetPeakNits",
                                                     "p",
                                                     "m",
                                                     "a",
                                                     "b",
                                                     "n",
                                                     "K1",
                                                     "K2",
                                                     "K3",
                                                     "curveMode",
                                                     "areaSpline",
                                                     "highAreaSpline",
                                                     "linear",
                                                     "sourcePeakNits",
                                                     "contentPeakNits",
                                                     "contentPeakFrom",
                                                     "screenPeakNits",
                                                     "compression",
                                                     "outNitsAtSourcePeak",
                                                     "outNitsAtContentPeak",
                                                     "outNitsAtAverage",
                                                     "outNitsAt100",
                                                     "outNitsAt203",
                                                     "gainAtSourcePeak",
                                                     "gainAtContentPeak",
                                                     "gainAtAverage",
                                                     "gainAt100",
                                                     "gainAt203",
                                                     "clips",
                                                     "clipsAboveNits",
                                                     "clippedPixelShare",
                                                     "saturation",
                                                     "saturationGains",
                                                     "changed"};
    return columns;
}

// Writes the same members for every frame, with null for what does not apply, so that CSV rows
// keep the same number of cells.
Json StatsToJson(const FrameStats& s) {
    Json o = Json::object();
    o["index"] = s.index;
    o["pts"] = Number(s.pts);
    o["name"] = s.name;
    o["content"] = ContentName(s.contentType);
    o["accepted"] = s.accepted;
    o["status"] = s.status;
    o["reason"] = s.reason;
    o["minimum_maxrgbNits"] = Number(s.minNits);
    o["average_maxrgbNits"] = Number(s.avgNits);
    o["variance_maxrgbNits"] = Number(s.varNits);
    o["maximum_maxrgbNits"] = Number(s.maxNits);
    o["chosenSet"] = s.chosenSet >= 0 ? Json(s.chosenSet) : Json(nullptr);
    o["chosenSetPeakNits"] = Number(s.chosenTargetNits);
    const tavrel::cuva_curve& c = s.curve;
    const bool cu = s.ran && s.cuvaCurve;
    o["p"] = cu ? Json(FloatValue(c.p)) : Json(nullptr);
    o["m"] = cu ? Json(FloatValue(c.m)) : Json(nullptr);
    o["a"] = cu ? Json(FloatValue(c.a)) : Json(nullptr);
    o["b"] = cu ? Json(FloatValue(c.b)) : Json(nullptr);
    o["n"] = cu ? Json(FloatValue(c.n)) : Json(nullptr);
    o["K1"] = cu ? Json(FloatValue(c.K1)) : Json(nullptr);
    o["K2"] = cu ? Json(FloatValue(c.K2)) : Json(nullptr);
    o["K3"] = cu ? Json(FloatValue(c.K3)) : Json(nullptr);
    o["curveMode"] = cu ? Json(c.curveMode) : Json(nullptr);
    o["areaSpline"] = cu ? Json(c.areaSplineEnable) : Json(nullptr);
    o["highAreaSpline"] = cu ? Json(c.highAreaSplineEnable) : Json(nullptr);
    o["linear"] = cu ? Json(c.linearEnable) : Json(nullptr);
    o["sourcePeakNits"] = Number(s.sourcePeakNits);
    o["contentPeakNits"] = Number(s.contentPeakNits);
    o["contentPeakFrom"] = s.contentPeakFrom == ContentPeakFrom::kNone
                               ? Json(nullptr)
                               : Json(ContentPeakFromName(s.contentPeakFrom));
    o["screenPeakNits"] = Number(s.screenPeakNits);
    o["compression"] = Number(s.compression);
    for (int k = 0; k < kProbePoints; ++k) {
        o[std::string("outNitsAt") + kPointNames[k]] = Number(s.outAt[k]);
    }
    for (int k = 0; k < kProbePoints; ++k) {
        o[std::string("gainAt") + kPointNames[k]] = Number(s.gainAt[k]);
    }
    o["clips"] = s.clips;
    o["clipsAboveNits"] = Number(s.clipsAboveNits);
    o["clippedPixelShare"] = Number(s.clippedPixelShare);
    o["saturation"] = s.saturation;
    o["saturationGains"] = s.saturationGains;
    o["changed"] = s.changed;
    return o;
}

std::string StatsCsvHeader() {
    std::string h;
    for (const std::string& c : StatsColumns()) {
        h += (h.empty() ? "" : ",") + c;
    }
    return h + "\n";
}

std::string StatsToCsv(const FrameStats& s) {
    const Json row = StatsToJson(s);
    std::string line;
    bool first = true;
    for (auto it = row.begin(); it != row.end(); ++it) {
        std::string cell;
        const Json& v = it.value();
        if (v.is_null()) {
        } else if (v.is_boolean()) {
            cell = v.get<bool>() ? "1" : "0";
        } else if (v.is_number_float()) {
            // Floats are tested before is_number, which holds for integers too; an integer is
            // written in full, without rounding to six digits.
            cell = CsvNumber(v.get<double>());
        } else if (v.is_number()) {
            cell = v.dump();
        } else if (v.is_array()) {
            for (const Json& g : v) {
                cell += (cell.empty() ? "" : " ") + g.dump();
            }
        } else {
            // Quoted, with quotes doubled, when the text holds a separator.
            cell = v.get<std::string>();
            if (cell.find_first_of(",\"\n") != std::string::npos) {
                std::string q = "\"";
                for (char ch : cell) {
                    // The text a,"b" becomes "a,""b""". A line break turns into a space, which
                    // keeps each frame on one line.
                    q += ch == '"' ? "\"\"" : std::string(1, ch == '\n' ? ' ' : ch);
                }
                cell = q + "\"";
            }
        }
        // Tracked by a flag, because an empty line would not tell the first cell from one that
        // follows empty cells.
        line += (first ? "" : ",") + cell;
        first = false;
    }
    return line + "\n";
}

double PqToNits(tavrel::TavrelAlgo& e, double pq) {
    return e.TfPqForward(pq) * 10000.0;
}

double NitsToPq(tavrel::TavrelAlgo& e, double nits) {
    return e.TfPqInverse(nits * 0.0001);
}

double KneeCurve(tavrel::TavrelAlgo& e, double pq) {
    return static_cast<double>(e.CalcCurveHDR(static_cast<float>(pq)));
}

// Picks the curve by content type: the CUVA tone curve for 0 and 1, the knee curve for 2 and 3,
// and kNone for the others. Input and output are PQ values, not nits.
double TableCurve(tavrel::TavrelAlgo& e, double pq) {
    if (e.contentType <= 1) {
        return static_cast<double>(e.CalcCurve(static_cast<float>(pq), &e.toneCurve));
    }
    if (e.contentType <= 3) {
        // The knee curve at pq, replaced by the line between its nodes below the last node.
        double x = pq;
        double y = KneeCurve(e, pq);
        e.CalcLumaLutHDR10(&x, &y);
        return y;
    }
    return kNone;
}

double LumaGainAt(const hdmd::HdrRegister& reg, uint32_t contentType, double nits) {
    // The negated test also turns away NaN before it reaches pow and the table index.
    if (contentType > 3 || !(nits >= 0)) {
        return kNone;
    }
    // Linear light of the input (1.0 = 10000 nits, or the HLG signal's scene light).
    const bool hlg = contentType == 1 || contentType == 3;
    // HLG display light is turned back into scene light by undoing a gamma of 1.2 at a peak of
    // 1000 nits; PQ light is a share of 10000 nits. The tables are indexed on a 1/1.8 power scale
    // of 65536 codes: 100 nits of PQ is 0.01, which gives a code of about 5074.
    const double lin = hlg ? std::pow(nits / 1000.0, 1.0 / 1.2) : nits / 10000.0;
    const double code = std::pow(lin, 1.0 / 1.8) * 65536.0;
    auto lerp = [](const uint16_t* t, int n, double pos) {
        // Positions outside the table take the end entry, which also keeps i + 1 in range. A
        // position of 2.25 gives three quarters of t[2] and one quarter of t[3].
        if (pos <= 0) {
            return static_cast<double>(t[0]);
        }
        if (pos >= n - 1) {
            return static_cast<double>(t[n - 1]);
        }
        const int i = static_cast<int>(pos);
        return t[i] + (t[i + 1] - t[i]) * (pos - i);
    };
    // The fine table, with an entry every 32 codes, serves the range below the first coarse code;
    // the coarse table has an entry every 256. A code 640 above the coarse start is position 2.5.
    const double g =
        code < LumaCoarseCode(0)
            ? lerp(reg.lumaLutFine, hdmd::kLumaFineSize, (code - LumaFineCode(0)) / 32)
            : lerp(reg.lumaLutCoarse, hdmd::kLumaCoarseSize, (code - LumaCoarseCode(0)) / 256);
    // A table entry of 1024 is a gain of 1.0, so 1536 gives 1.5.
    return g / 1024.0;
}

// Takes the content peak from the first source at hand: decoded metadata, then maxCll, then the
// mastering peak. Limits and curves are read from the engine, so the input must be the frame it
// ran last. The metadata may be null; content types above 3 get the default record.
FramePeaks ReadPeaks(tavrel::TavrelAlgo& e, const FrameInput& input,
                     const tavrel::CuvaMetadata* metadata) {
    FramePeaks r;
    const uint32_t t = input.cfg.contentType;
    if (t > 3) {
        return r;
    }
    r.screenPeakNits = e.maxDisplayLum;
    // The knee curve's tables reach the screen peak at their node 25/32.
    r.sourcePeakNits = PqToNits(e, t <= 1 ? static_cast<double>(e.maxSourcePq) : 25.0 / 32.0);
    const hdmd::StaticMetadata& sm = input.info.staticMetadata;
    const bool light = sm.contentLightFlag == 1;
    if (metadata != nullptr) {
        // Metadata luminances are 12-bit PQ codes: 4095 is PQ 1.0, or 10000 nits.
        r.contentPeakNits = PqToNits(e, metadata->maximum_maxrgb / 4095.0);
        r.contentPeakFrom = ContentPeakFrom::kMaxRgb;
        r.contentAverageNits = PqToNits(e, metadata->average_maxrgb / 4095.0);
    } else {
        if (light && sm.maxCll > 0) {
            r.contentPeakNits = sm.maxCll;
            r.contentPeakFrom = ContentPeakFrom::kMaxCll;
        } else {
            const uint32_t m = sm.maxMasteringLum;
            // A mastering peak outside 1000..10000 is replaced by 4000: 0 and 600 both give 4000,
            // while 1000 stays 1000.
            r.contentPeakNits = m < 1000 || m > 10000 ? 4000.0 : m;
            r.contentPeakFrom = ContentPeakFrom::kMastering;
        }
        if (light && sm.maxFall > 0) {
            r.contentAverageNits = sm.maxFall;
        }
    }
    r.outAtContentPeakNits = PqToNits(e, TableCurve(e, NitsToPq(e, r.contentPeakNits)));
    r.clips = Clips(r.outAtContentPeakNits, r.screenPeakNits);
    if (r.clips) {
        // CrossingPq needs a curve that passes the limit at the content peak, so it is called just
        // for frames that clip, with the tolerance included. ToText gives that tolerance as 0.1 %,
        // which makes the limit 1001 nits on a screen of 1000.
        const double limit = NitsToPq(e, r.screenPeakNits * (1 + kClipTolerance));
        r.clipsAboveNits = PqToNits(e, CrossingPq(e, NitsToPq(e, r.contentPeakNits), limit));
    }
    return r;
}

// The runner is built from log_, and members are initialised in the order they are declared, so
// log_ has to be declared before runner_.
StatsRunner::StatsRunner(bool echoLog) : log_(echoLog), runner_(new FrameRunner(log_)) {}

// Needs meta_ and the engine as the current frame left them. Returns the index of the set, or -1
// when the search finds no curve or no lone set reproduces it.
int StatsRunner::ChosenSet() {
    // The engine's own search, run once on the whole record and once on each set alone: the set
    // whose lone result is the curve the whole record gave is the one the curve holds.
    tavrel::TavrelAlgo& e = engine();
    float lum[3] = {e.maxDisplayPq, 0.0f, static_cast<float>(e.masterMaxPq)};
    tavrel::cuva_curve start{};
    // A base of all -1 marks an untouched curve: a result still equal to start is taken to mean
    // that no set was used.
    start.p = start.m = start.a = start.b = start.n = start.K1 = start.K2 = start.K3 = -1.0f;
    log_.pause(true);
    tavrel::cuva_curve whole = start;
    e.curMetadata = &meta_;
    e.GetCurveParameter(lum, &whole, nullptr, nullptr);
    int chosen = -1;
    if (!SameBase(whole, start)) {
        for (int i = 0; i < tavrel::kMaxParamSets; ++i) {
            tavrel::CuvaMetadata alone = meta_;
            for (int j = 0; j < tavrel::kMaxParamSets; ++j) {
                if (j != i) {
                    alone.Base_flag[j] = 0;
                }
            }
            tavrel::cuva_curve c = start;
            e.curMetadata = &alone;
            e.GetCurveParameter(lum, &c, nullptr, nullptr);
            // The loop goes on after a match, so of several sets with the same curve the highest
            // index is returned.
            if (!SameBase(c, start) && SameBase(c, whole)) {
                chosen = i;
            }
        }
    }
    // The engine was last pointed at meta_ or at a copy local to the loop, which no longer exists,
    // so the pointer is cleared before returning.
    e.curMetadata = nullptr;
    log_.pause(false);
    return chosen;
}

FrameStats StatsRunner::Run(const Json& doc, size_t index) {
    FrameStats s;
    s.index = index;
    input_ = ParseFrame(doc, index);
    if (input_.hasPts) {
        s.pts = input_.pts;
    }
    s.name = input_.name;
    s.contentType = input_.cfg.contentType;
    result_ = runner_->Run(input_);
    s.status = result_.status;
    s.ran = result_.status == 0;

    const uint32_t t = s.contentType;
    decoded_ = false;
    int decodeResult = 0;
    if (t <= 1) {
        hdmd::DynMetadata md = input_.info.dynMetadata;
        std::memset(&meta_, 0, sizeof(meta_));
        log_.pause(true);
        decodeResult = DecodeDynMetadata(&md, md.payloadLength, meta_);
        log_.pause(false);
        // Metadata that decodes but is not marked valid counts as not decoded.
        decoded_ = decodeResult == 0 && md.dynValid == 1;
    }
    // Stricter than ran: a CUVA frame can return status 0 although its metadata did not decode,
    // and then it ran but was not accepted.
    s.accepted = s.ran && (t > 1 || decoded_);
    if (!s.accepted) {
        for (const std::string& line : result_.log) {
            if (line.find(" E: ") != std::string::npos) {
                // Keeps the text after the four-character error mark: "x E: bad size" adds "bad
                // size", and several errors are joined by semicolons.
                s.reason += (s.reason.empty() ? "" : "; ") + line.substr(line.find(" E: ") + 4);
            }
        }
        if (s.reason.empty() && t <= 1 && decodeResult != 0) {
            s.reason = "metadata refused by the decoder";
        }
    }
    if (!s.ran) {
        // The screen keeps the tables of the last frame the engine ran.
        s.changed = false;
        return s;
    }

    tavrel::TavrelAlgo& e = engine();
    if (decoded_) {
        s.minNits = PqToNits(e, meta_.minimum_maxrgb / 4095.0);
        s.avgNits = PqToNits(e, meta_.average_maxrgb / 4095.0);
        s.varNits = PqToNits(e, meta_.variance_maxrgb / 4095.0);
        s.maxNits = PqToNits(e, meta_.maximum_maxrgb / 4095.0);
        for (uint32_t k = 0; meta_.color_saturation_mapping_flag == 1 &&
                             k < meta_.color_saturation_num && k < tavrel::kSaturationSlots;
             ++k) {
            s.saturationGains.push_back(static_cast<int>(meta_.color_saturation_gain[k]));
        }
    }
    // Saturation mapping is on when the table the frame filled holds any gain other than 1.0.
    for (int j = 0; j < hdmd::kSatSize; ++j) {
        s.saturation = s.saturation || result_.reg.satLut[j] != 1024;
    }
    s.cuvaCurve = t <= 1;
    s.staticCurve = t == 2 || t == 3;
    s.curve = e.toneCurve;
    if (s.cuvaCurve) {
        // A frame that keeps the curve (lutMode 1 and 2) keeps the set it was built from.
        if (input_.calib.lutMode == 0) {
            // The result is -1 when the metadata was not decoded; the target below is then kNone,
            // so -1 is never used as an index.
            lastChosen_ = decoded_ ? ChosenSet() : -1;
            lastChosenNits_ =
                lastChosen_ >= 0
                    ? PqToNits(
                          e, meta_.targeted_system_display_maximum_luminance[lastChosen_] / 4095.0)
                    : kNone;
        }
        s.chosenSet = lastChosen_;
        s.chosenTargetNits = lastChosenNits_;
    }
    s.screenPeakNits = e.maxDisplayLum;
    if (s.cuvaCurve || s.staticCurve) {
        const FramePeaks peaks = ReadPeaks(e, input_, decoded_ ? &meta_ : nullptr);
        s.sourcePeakNits = peaks.sourcePeakNits;
        s.contentPeakNits = peaks.contentPeakNits;
        s.contentPeakFrom = peaks.contentPeakFrom;
        s.compression = s.contentPeakNits / s.screenPeakNits;
        // In the order of kPointNames. A point that is not finite is skipped below, and its outAt
        // and gainAt keep their defaults.
        const double inputs[kProbePoints] = {s.sourcePeakNits, s.contentPeakNits, s.avgNits,
                                             kProbeNits[0], kProbeNits[1]};
        for (int k = 0; k < kProbePoints; ++k) {
            if (std::isfinite(inputs[k])) {
                s.outAt[k] = PqToNits(e, TableCurve(e, NitsToPq(e, inputs[k])));
                s.gainAt[k] = LumaGainAt(result_.reg, t, inputs[k]);
            }
        }
        s.clips = peaks.clips;
        s.clipsAboveNits = peaks.clipsAboveNits;
    }

    std::string curve = CurveIdentity(e, result_.reg);
    s.curveId = std::hash<std::string>()(curve);
    // The full string is compared, not its hash, so a hash collision cannot hide a change; the
    // hash serves to count distinct curves. The register comparison also covers what the curve
    // identity leaves out. The first frame that runs counts as changed.
    s.changed = !havePrevious_ ||
                std::memcmp(&previousReg_, &result_.reg, sizeof(previousReg_)) != 0 ||
                curve != previousCurve_;
    previousReg_ = result_.reg;
    previousCurve_ = std::move(curve);
    havePrevious_ = true;
    return s;
}

// Expects frames in index order. A refused frame is counted first; one that did not run stops
// there and leaves the curve figures and the previous-frame state alone, so the next one is
// compared across the gap.
void StatsSummary::Add(const FrameStats& s) {
    constexpr size_t kMaxRanges = 200;
    sceneChanged_ = false;
    ++frames_;
    if (!s.accepted) {
        ++refused_;
        // A refused frame next to the last range extends it: 4, 5, 6 and 9 become 4-6 and 9.
        // kMaxRanges bounds the list, but the last range can still grow when the list is full.
        if (!refusedRanges_.empty() && refusedRanges_.back().second + 1 == s.index) {
            refusedRanges_.back().second = s.index;
        } else if (refusedRanges_.size() < kMaxRanges) {
            refusedRanges_.emplace_back(s.index, s.index);
        } else {
            ++refusedRangesDropped_;
        }
    }
    if (!s.ran) {
        return;
    }
    curves_.insert(s.curveId);
    if (s.changed && havePrevious_) {
        ++curveChanges_;
    }
    if (s.clips) {
        if (clipping_ == 0) {
            firstClip_ = s.index;
        }
        ++clipping_;
    }
    const double ratio = s.compression;
    // Strictly greater, so the earliest frame of equal ratios is kept, and a NaN ratio is passed
    // over.
    if (ratio > maxCompression_) {
        maxCompression_ = ratio;
        maxCompressionAt_ = s.index;
    }
    if (havePrevious_) {
        // A jump of a tenth or more in the source peak, or another parameter set.
        const double r = s.sourcePeakNits / previousSource_;
        // From 1000 nits, 1150 gives a ratio of 1.15 and 900 gives 0.9, below 1 / 1.1 = 0.909, so
        // both count; 1050 does not.
        if (s.chosenSet != previousSet_ || r > 1.1 || r < 1 / 1.1) {
            ++sceneChanges_;
            sceneChanged_ = true;
        }
    }
    havePrevious_ = true;
    previousSource_ = s.sourcePeakNits;
    previousSet_ = s.chosenSet;
}

Json StatsSummary::ToJson() const {
    Json o = Json::object();
    o["frames"] = frames_;
    o["refusedFrames"] = refused_;
    Json ranges = Json::array();
    for (const auto& r : refusedRanges_) {
        ranges.push_back(Json::array({r.first, r.second}));
    }
    o["refusedRanges"] = ranges;
    o["refusedRangesNotListed"] = refusedRangesDropped_;
    o["distinctCurves"] = curves_.size();
    o["curveChanges"] = curveChanges_;
    o["sceneChanges"] = sceneChanges_;
    // Null tells "no such frame" apart from frame 0.
    o["largestCompression"] = maxCompression_ > 0 ? Json(maxCompression_) : Json(nullptr);
    o["largestCompressionFrame"] = maxCompression_ > 0 ? Json(maxCompressionAt_) : Json(nullptr);
    o["clippingFrames"] = clipping_;
    o["firstClippingFrame"] = clipping_ > 0 ? Json(firstClip_) : Json(nullptr);
    return o;
}

std::string StatsSummary::ToText() const {
    std::string t = "frames: " + std::to_string(frames_) + "\n";
    t += "refused frames: " + std::to_string(refused_);
    if (refused_ > 0) {
        t += " (";
        for (size_t i = 0; i < refusedRanges_.size(); ++i) {
            const auto& r = refusedRanges_[i];
            // Ranges print as 4-6, 9: a range of one frame shows its index alone.
            t += (i ? ", " : "") + std::to_string(r.first);
            if (r.second != r.first) {
                t += "-" + std::to_string(r.second);
            }
        }
        if (refusedRangesDropped_ > 0) {
            t += ", and " + std::to_string(refusedRangesDropped_) + " more";
        }
        t += ")";
    }
    t += "\n";
    t += "distinct curves: " + std::to_string(curves_.size()) + "\n";
    t += "curve changes: " + std::to_string(curveChanges_) + "\n";
    t += "scene-like changes (source peak or parameter set jumps): " +
         std::to_string(sceneChanges_) + "\n";
    char buf[96];
    if (maxCompression_ > 0) {
        std::snprintf(buf, sizeof(buf),
                      "largest compression: %.3g× (content peak / screen peak, "
                      "frame %zu)\n",
                      maxCompression_, maxCompressionAt_);
        t += buf;
    }
    t += "frames the screen clips (curve output at the content peak above the screen peak by "
         "more than 0.1 %): " +
         std::to_string(clipping_);
    if (clipping_ > 0) {
        t += " (the first: frame " + std::to_string(firstClip_) + ")";
    }
    t += "\n";
    return t;
}

}  // namespace tool
