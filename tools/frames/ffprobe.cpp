// ffprobe's CUVA side-data section written from a record, and a listing's frames read back.
#include "frames/ffprobe.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "frames/ffprobe_listing.h"

namespace tool {
namespace {

// The fraction is not reduced, because the numerator is the coded value itself and SectionReader
// takes back only that.
std::string Q(uint32_t num, int den) {
    return std::to_string(num) + "/" + std::to_string(den);
}

}  // namespace

// The order of the lines matters for reading them back: the luminance line opens a parameter set,
// 3Spline_TH_enable_MB opens a spline segment, and the lines after each belong to the one last
// opened.
std::string FormatFfprobeSideData(const tavrel::CuvaMetadata& m) {
    std::ostringstream o;
    o << "[SIDE_DATA]\n";
    o << "system_start_code=" << m.system_start_code << "\n";
    o << "num_windows=1\n";
    o << "minimum_maxrgb=" << Q(m.minimum_maxrgb, 4095) << "\n";
    o << "average_maxrgb=" << Q(m.average_maxrgb, 4095) << "\n";
    o << "variance_maxrgb=" << Q(m.variance_maxrgb, 4095) << "\n";
    o << "maximum_maxrgb=" << Q(m.maximum_maxrgb, 4095) << "\n";
    o << "tone_mapping_mode_flag=" << m.tone_mapping_mode << "\n";
    // Printed without tone mapping too, as the 0 the record holds then.
    o << "tone_mapping_param_num=" << m.tone_mapping_param_num << "\n";
    if (m.tone_mapping_mode == 1) {
        // The loop is bounded by the size of the record's arrays as well, while the count printed
        // above is the record's own value.
        for (uint32_t i = 0; i < m.tone_mapping_param_num && i < tavrel::kMaxParamSets; ++i) {
            o << "targeted_system_display_maximum_luminance="
              << Q(m.targeted_system_display_maximum_luminance[i], 4095) << "\n";
            o << "base_enable_flag=" << static_cast<unsigned>(m.Base_flag[i]) << "\n";
            if (m.Base_flag[i] == 1) {
                o << "base_param_m_p=" << Q(m.mp[i], 16383) << "\n";
                o << "base_param_m_m=" << Q(m.mm[i], 10) << "\n";
                o << "base_param_m_a=" << Q(m.ma[i], 1023) << "\n";
                o << "base_param_m_b=" << Q(m.mb[i], 1023) << "\n";
                o << "base_param_m_n=" << Q(m.mn[i], 10) << "\n";
                o << "base_param_k1=" << m.K1[i] << "\n";
                o << "base_param_k2=" << m.K2[i] << "\n";
                o << "base_param_k3=" << m.K3[i] << "\n";
                o << "base_param_Delta_enable_mode=" << m.Deltamode[i] << "\n";
                // The record holds the magnitude, and modes 2 and 6 are printed with a minus sign.
                // Zero stays unsigned, and the reader drops the sign again.
                const bool negative =
                    (m.Deltamode[i] == 2 || m.Deltamode[i] == 6) && m.Delta[i] != 0;
                o << "base_param_Delta=" << (negative ? "-" : "") << Q(m.Delta[i], 127) << "\n";
            }
            o << "3Spline_enable_flag=" << m.P3Spline_flag[i] << "\n";
            if (m.P3Spline_flag[i] == 1) {
                // At most two segments are printed, though 3Spline_num shows the record's value.
                const uint32_t n = m.P3Spline_num[i] < 2 ? m.P3Spline_num[i] : 2;
                o << "3Spline_num=" << m.P3Spline_num[i] << "\n";
                // Printed once per set and taken from the last segment, as ffprobe does; the index
                // falls back to 0 when there are no segments. A differing mode in segment 0 thus
                // does not survive a round trip, and Segments() has to infer it.
                o << "3Spline_TH_mode=" << m.P3Spline_TH_mode[i][n > 0 ? n - 1 : 0] << "\n";
                for (uint32_t j = 0; j < n; ++j) {
                    // Modes 1 and 3 do not code it: the unset rational 0/0.
                    const uint32_t mode = m.P3Spline_TH_mode[i][j];
                    o << "3Spline_TH_enable_MB="
                      << (mode == 0 || mode == 2 ? Q(m.P3Spline_TH_MB[i][j], 255) : "0/0") << "\n";
                    o << "3Spline_TH_enable=" << Q(m.P3Spline_TH[i][j][0], 4095) << "\n";
                    o << "3Spline_TH_Delta1=" << Q(m.P3Spline_TH[i][j][1], 1023) << "\n";
                    o << "3Spline_TH_Delta2=" << Q(m.P3Spline_TH[i][j][2], 1023) << "\n";
                    o << "3Spline_enable_Strength=" << Q(m.P3Spline_Strength[i][j], 255) << "\n";
                }
            }
        }
    }
    o << "color_saturation_mapping_flag=" << m.color_saturation_mapping_flag << "\n";
    if (m.color_saturation_mapping_flag == 1) {
        o << "color_saturation_num=" << m.color_saturation_num << "\n";
        for (uint32_t k = 0; k < m.color_saturation_num && k < 7; ++k) {
            o << "color_saturation_gain=" << Q(m.color_saturation_gain[k], 128) << "\n";
        }
    }
    o << "[/SIDE_DATA]\n";
    return o.str();
}

namespace {

std::string AtLine(size_t line) {
    return "ffprobe output line " + std::to_string(line) + ": ";
}

// One printed spline segment: its 3Spline_TH_enable_MB as printed (0/0 when ffprobe's reader
// left it unset) and the segment's elements so far.
struct SegmentBlock {
    // The line is kept as read so that errors found later, in Segments(), can still quote its
    // number and text.
    ListingEntry mb;
    // A denominator of 0 marks the value as unset.
    Fraction mbValue;
};

// Builds the elements of one side-data section from its lines in order.
class SectionReader {
  public:
    // Starts the frame's elements afresh, so if a frame has two CUVA sections the later one
    // replaces the elements of the earlier. The frame is held by reference and must outlive the
    // reader.
    explicit SectionReader(ImportedFrame& f) : f_(f) { f_.elements = Json::object(); }

    // Lines must arrive in listing order, since most keys carry no set or segment number and go to
    // the one opened last. Call finish() once after the last line; until then the segments lack
    // their mode and 3Spline_TH_enable_MB.
    void line(const ListingEntry& entry) {
        const std::string& key = entry.key;
        if (key == "side_data_type" || key == "num_windows") {
            return;
        }
        const size_t lineNo = entry.line;
        // 3Spline_TH_enable_MB alone may be the unset 0/0; its segment's mode decides in finish().
        const bool mbLine = key == "3Spline_TH_enable_MB";
        const Fraction value = ParseFraction(entry, mbLine);
        // ffprobe prints a negative base_param_Delta for two of the Delta modes, whose coded value
        // is the magnitude.
        const int64_t v = value.num;
        Json& e = f_.elements;
        auto top = [&](const char* name) { e[name] = v; };
        // Returns the parameter set opened last, and throws when a set's key comes before any set.
        // The calls below that ignore the result are made for this check alone.
        auto set = [&]() -> Json& {
            if (!e.contains("parameter_sets") || e["parameter_sets"].empty()) {
                throw Error(AtLine(lineNo) + key +
                            " before targeted_system_display_maximum_luminance");
            }
            return e["parameter_sets"].back();
        };
        auto seg = [&]() -> Json& {
            Json& s = set();
            if (!s.contains("segments") || s["segments"].empty()) {
                throw Error(AtLine(lineNo) + key + " before 3Spline_TH_enable_MB");
            }
            return s["segments"].back();
        };
        if (key == "system_start_code") {
            top("system_start_code");
        } else if (key == "minimum_maxrgb" || key == "average_maxrgb" || key == "variance_maxrgb" ||
                   key == "maximum_maxrgb") {
            top(key.c_str());
        } else if (key == "tone_mapping_mode_flag") {
            top("tone_mapping_mode");
        } else if (key == "tone_mapping_param_num") {
            // Without tone mapping ffprobe prints the count it never read, as 0.
            if (e.contains("tone_mapping_mode") && e["tone_mapping_mode"] == 0) {
                if (v != 0) {
                    throw Error(AtLine(lineNo) + key + "=" + entry.value +
                                " with tone_mapping_mode_flag=0, where it is not coded (ffprobe "
                                "prints 0)");
                }
                return;
            }
            top("tone_mapping_param_num");
            // The sets, modes_ and blocks_ are indexed by the same set number, so they are emptied
            // together here and grow together below.
            e["parameter_sets"] = Json::array();
            modes_.clear();
            blocks_.clear();
        } else if (key == "targeted_system_display_maximum_luminance") {
            // Lets a listing without a tone_mapping_param_num line still collect its sets.
            if (!e.contains("parameter_sets")) {
                e["parameter_sets"] = Json::array();
            }
            Json s = Json::object();
            s["targeted_system_display_maximum_luminance"] = v;
            e["parameter_sets"].push_back(s);
            modes_.emplace_back();
            blocks_.emplace_back();
        } else if (key == "base_enable_flag") {
            set()["Base_flag"] = v;
        } else if (key == "base_param_m_p") {
            set()["mp"] = v;
        } else if (key == "base_param_m_m") {
            set()["mm"] = v;
        } else if (key == "base_param_m_a") {
            set()["ma"] = v;
        } else if (key == "base_param_m_b") {
            set()["mb"] = v;
        } else if (key == "base_param_m_n") {
            set()["mn"] = v;
        } else if (key == "base_param_k1") {
            set()["K1"] = v;
        } else if (key == "base_param_k2") {
            set()["K2"] = v;
        } else if (key == "base_param_k3") {
            set()["K3"] = v;
        } else if (key == "base_param_Delta_enable_mode") {
            set()["Deltamode"] = v;
        } else if (key == "base_param_Delta") {
            set()["Delta"] = v < 0 ? -v : v;
        } else if (key == "3Spline_enable_flag") {
            set()["P3Spline_flag"] = v;
        } else if (key == "3Spline_num") {
            set()["P3Spline_num"] = v;
            set()["segments"] = Json::array();
            // Cleared together with the set's segments, because Segments() pairs the two lists by
            // position.
            blocks_.back().clear();
        } else if (key == "3Spline_TH_mode") {
            set();
            // Kept aside because the one printed mode has to be weighed against all of the set's
            // segments, and those are not known yet.
            modes_.back() = entry;
        } else if (mbLine) {
            // This line opens a new segment, so the threshold, delta and strength lines after it
            // go to that one.
            Json& st = set();
            if (!st.contains("segments")) {
                st["segments"] = Json::array();
            }
            st["segments"].push_back(Json::object());
            blocks_.back().push_back(SegmentBlock{entry, value});
        } else if (key == "3Spline_TH_enable") {
            seg()["P3Spline_TH1"] = v;
        } else if (key == "3Spline_TH_Delta1") {
            seg()["P3Spline_TH2"] = v;
        } else if (key == "3Spline_TH_Delta2") {
            seg()["P3Spline_TH3"] = v;
        } else if (key == "3Spline_enable_Strength") {
            seg()["P3Spline_Strength"] = v;
        } else if (key == "color_saturation_mapping_flag") {
            top("color_saturation_mapping_flag");
        } else if (key == "color_saturation_num") {
            top("color_saturation_num");
            e["color_saturation_gain"] = Json::array();
        } else if (key == "color_saturation_gain") {
            if (!e.contains("color_saturation_gain")) {
                e["color_saturation_gain"] = Json::array();
            }
            e["color_saturation_gain"].push_back(v);
        } else {
            // A key that is not known stops the import, so that no part of the metadata is dropped
            // unnoticed.
            throw Error(AtLine(lineNo) + "unknown key " + key);
        }
    }

    // Gives each segment its mode and 3Spline_TH_enable_MB, fills in what ffprobe leaves out and
    // notes what it cannot show.
    void finish() {
        Json& e = f_.elements;
        if (!e.contains("parameter_sets")) {
            return;
        }
        Json& sets = e["parameter_sets"];
        for (size_t i = 0; i < sets.size(); ++i) {
            Json& s = sets[i];
            const std::string set = "parameter set " + std::to_string(i);
            // The defaults count a missing base flag as set and a missing spline flag as clear, so
            // the note is written only when the listing explicitly shows a base flag of 0.
            if (s.value("Base_flag", Json(1)) == 0 && s.value("P3Spline_flag", Json(0)) == 0) {
                // ffprobe reads the spline flag only after base parameters and prints 0 here.
                s["P3Spline_flag"] = 0;
                f_.notes.push_back(set +
                                   " has no base parameters: ffprobe does not read its "
                                   "3Spline_enable_flag, so the bits from there on (this set's "
                                   "splines, later sets and the saturation gains) are misread; "
                                   "decode the payload itself for this frame");
            }
            if (s.contains("segments")) {
                Segments(i, s["segments"]);
            }
        }
    }

  private:
    // ffprobe keeps one segment per set: it prints the last segment's mode once and its values
    // once per segment, with the set's one 3Spline_TH_enable_MB, the last one coded (0/0 when no
    // segment codes it).
    void Segments(size_t i, Json& segs) {
        if (i >= blocks_.size() || blocks_[i].size() != segs.size()) {
            return;  // kept in step by line(); nothing to resolve otherwise
        }
        const std::vector<SegmentBlock>& blocks = blocks_[i];
        const ListingEntry& modeLine = modes_[i];
        int64_t mode = 0;
        // A set without a 3Spline_TH_mode line is treated as mode 0, which does code
        // 3Spline_TH_enable_MB.
        if (!modeLine.key.empty()) {
            mode = ParseFraction(modeLine).num;
        }
        const bool coded = mode == 0 || mode == 2;
        const size_t n = blocks.size();
        bool guessed = false;
        for (size_t j = 0; j < n; ++j) {
            const SegmentBlock& b = blocks[j];
            const std::string where = AtLine(b.mb.line) + b.mb.key + "=" + b.mb.value;
            Json out = Json::object();
            out["P3Spline_TH_mode"] = mode;
            // The printed mode belongs to the last segment, but when it codes the value it is
            // given to every segment, and each must then have a value that is set.
            if (coded) {
                if (b.mbValue.den == 0) {
                    throw Error(where + " is unset, but 3Spline_TH_mode " + std::to_string(mode) +
                                " codes it");
                }
                out["P3Spline_TH_MB"] = b.mbValue.num;
            } else if (j + 1 < n && b.mbValue.den != 0) {
                // Set before the last segment, so by an earlier one whose mode codes it (0 or 2;
                // taken as 0). The listing does not say which.
                out["P3Spline_TH_mode"] = 0;
                out["P3Spline_TH_MB"] = b.mbValue.num;
                guessed = true;
            } else if (b.mbValue.num != 0) {
                // The last segment's printed value is the set's one, left by the segment before.
                const bool leftOver = n == 2 && j == 1 && blocks[0].mbValue.num == b.mbValue.num &&
                                      blocks[0].mbValue.den == b.mbValue.den;
                if (!leftOver) {
                    throw Error(where + " with 3Spline_TH_mode " + std::to_string(mode) +
                                ", which does not code it (ffprobe prints 0/0)");
                }
            }
            // The collected segment holds only threshold, delta and strength values, so copying it
            // in cannot overwrite the mode and value set above.
            for (const auto& item : segs[j].items()) {
                out[item.key()] = item.value();
            }
            segs[j] = out;
        }
        // With a single segment the printed mode and values are its own, so there is nothing to
        // note.
        if (n < 2) {
            return;
        }
        const std::string set = "parameter set " + std::to_string(i);
        std::string note = set +
                           ": ffprobe keeps only the last spline segment of a parameter set and "
                           "prints its mode once and its values once per segment";
        // Compared on copies without the mode and its value, because those may have been inferred
        // above and would hide that the printed values are the same.
        Json first = segs[0];
        Json last = segs[n - 1];
        for (Json* s : {&first, &last}) {
            s->erase("P3Spline_TH_mode");
            s->erase("P3Spline_TH_MB");
        }
        if (first == last) {
            note += ", so segment 0 here is a copy of segment " + std::to_string(n - 1) +
                    " and the original segment 0's values are lost";
        }
        if (guessed) {
            note +=
                "; segment 0's mode is lost too, and as its 3Spline_TH_enable_MB is set, it "
                "was 0 or 2: segment 0 takes mode 0";
        } else {
            note += "; segment 0's mode is lost, and it takes the one printed";
        }
        f_.notes.push_back(note);
    }

    ImportedFrame& f_;
    std::vector<ListingEntry> modes_;                // each set's 3Spline_TH_mode line
    std::vector<std::vector<SegmentBlock>> blocks_;  // each set's printed segments
};

// Seconds as ffprobe prints them ("0.040000", "-0.080000"): a finite decimal number.
double Seconds(const ListingEntry& e) {
    const char* begin = e.value.c_str();
    char* end = nullptr;
    const bool decimal =
        !e.value.empty() && e.value.find_first_not_of("0123456789.-+eE") == std::string::npos;
    const double v = decimal ? std::strtod(begin, &end) : 0;
    if (!decimal || end != begin + e.value.size() || !std::isfinite(v)) {
        throw Error(AtLine(e.line) + e.key + "=" + e.value + " is not a time in seconds");
    }
    return v;
}

}  // namespace

namespace {

// Mastering display and content light level side data as the frame format's "static" member;
// luminances in nits (the mastering peak is printed as a fraction of nits).
void ReadStaticSideData(const ListingSection& sec, Json& st) {
    for (const ListingEntry& e : sec.entries) {
        if (sec.type == "Mastering display metadata" && e.key == "max_luminance") {
            const Fraction f = ParseFraction(e);
            if (f.num < 0) {
                throw Error(AtLine(e.line) + e.key + "=" + e.value + " is negative");
            }
            st["masteringFlag"] = 1;
            // Rounds to the nearest whole nit: 10005000/10000 is 1000.5 and gives 1001.
            st["maxMasteringLum"] = (f.num + f.den / 2) / f.den;
        } else if (sec.type == "Content light level metadata" &&
                   (e.key == "max_content" || e.key == "max_average")) {
            const Fraction f = ParseFraction(e);
            // These levels must be whole nits that fit in 16 bits, so a value printed with any
            // denominator other than 1 is refused.
            if (f.den != 1 || f.num < 0 || f.num > 0xffff) {
                throw Error(AtLine(e.line) + e.key + "=" + e.value +
                            " is out of range (0..65535 nits)");
            }
            st["contentLightFlag"] = 1;
            st[e.key == "max_content" ? "maxCll" : "maxFall"] = f.num;
        }
    }
}

}  // namespace

// Gives one entry per video frame, including frames without CUVA data, in listing order. The order
// matters because the static metadata gathered so far is passed on from frame to frame.
std::vector<ImportedFrame> ParseFfprobeFrames(const std::string& text) {
    std::vector<ImportedFrame> out;
    // Static metadata stays in force until a frame carries new values, as it does for a decoder.
    Json st = Json::object();
    for (const ListingFrame& lf : ReadFfprobeListing(text)) {
        // A frame that names no media type is taken as video. Others are skipped before their side
        // data is read, so they cannot alter the static metadata.
        if (!lf.mediaType.empty() && lf.mediaType != "video") {
            continue;
        }
        ImportedFrame f;
        f.frameIndex = lf.index;
        if (!lf.ptsTime.key.empty()) {
            f.hasPts = true;
            f.pts = Seconds(lf.ptsTime);
        }
        f.colorTransfer = lf.colorTransfer;
        for (const ListingSection& sec : lf.sideData) {
            if (sec.type.find("CUVA") != std::string::npos) {
                f.cuva = true;
                SectionReader r(f);
                for (const ListingEntry& e : sec.entries) {
                    r.line(e);
                }
                // Must follow the section's last line, because the mode printed for a set is
                // matched with its segments here.
                r.finish();
            } else {
                ReadStaticSideData(sec, st);
            }
        }
        // Runs after all of the frame's sections, so static values apply to the frame that carries
        // them wherever they stand in it. Until the first such values appear, frames get no static
        // metadata at all.
        if (!st.empty()) {
            f.staticMetadata = st;
            f.staticMetadata["metadataFlag"] = 1;
            // emplace adds the flag only when it is absent, so a 1 set from side data stays. The
            // zeros go into the frame's copy and not into `st`.
            f.staticMetadata.emplace("masteringFlag", 0);
            f.staticMetadata.emplace("contentLightFlag", 0);
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace tool
