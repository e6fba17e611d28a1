// ffprobe's CUVA side-data section written from a record, and a listing's frames read back.
#include "frames/ffprobe.h"

#include <cstdlib>
#include <sstream>

#include "frames/ffprobe_listing.h"

namespace tool {
namespace {

// Converts CUVA metadata between a decoded record and the key=value lines ffprobe prints. Writing
// streams the record's fields in a fixed order, with the record's flags deciding which groups
// appear. Reading takes the frames from ReadFfprobeListing, feeds each CUVA section line by line
// to a SectionReader and collects the values as JSON elements. The lines must come in printed
// order, because certain keys open a parameter set or spline segment and the keys after them fill
// the newest one. Static luminance values gather in one object that outlives the single frame, so
// later frames inherit them.
std::string Q(uint32_t num, int den) {
    return std::to_string(num) + "/" + std::to_string(den);
}

}  // namespace

// A group is printed when its flag equals exactly 1, so another nonzero value shows up on the
// flag's own line but brings no group with it. Fractions are not reduced: the numerator is the
// coded value, which lets the reader recover it without knowing the denominator.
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
    if (m.tone_mapping_mode == 1) {
        o << "tone_mapping_param_num=" << m.tone_mapping_param_num << "\n";
        // The count line above shows the coded number, while the loop also stops at kMaxParamSets,
        // so a larger count cannot index past the per-set arrays.
        for (uint32_t i = 0; i < m.tone_mapping_param_num && i < tavrel::kMaxParamSets; ++i) {
            o << "targeted_system_display_maximum_luminance="
              << Q(m.targeted_system_display_maximum_luminance[i], 4095) << "\n";
            // The cast makes the flag print as a number; a char-sized integer would go to the
            // stream as a character.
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
                // Delta is stored as a magnitude and modes 2 and 6 mean it is subtracted, so the
                // sign is added only in the text. With mode 2, a Delta of 64 prints as -64/127,
                // while 0 stays 0/127 rather than -0/127.
                const bool negative =
                    (m.Deltamode[i] == 2 || m.Deltamode[i] == 6) && m.Delta[i] != 0;
                o << "base_param_Delta=" << (negative ? "-" : "") << Q(m.Delta[i], 127) << "\n";
            }
            o << "3Spline_enable_flag=" << m.P3Spline_flag[i] << "\n";
            if (m.P3Spline_flag[i] == 1) {
                // At most two segments are printed even when the coded count, shown unclamped on
                // the next line, is larger.
                const uint32_t n = m.P3Spline_num[i] < 2 ? m.P3Spline_num[i] : 2;
                o << "3Spline_num=" << m.P3Spline_num[i] << "\n";
                // The mode comes from the last printed segment. A count of 0 would make the
                // unsigned n - 1 wrap to a huge index, so index 0 is read instead.
                o << "3Spline_TH_mode=" << m.P3Spline_TH_mode[i][n > 0 ? n - 1 : 0] << "\n";
                for (uint32_t j = 0; j < n; ++j) {
                    o << "3Spline_TH_enable_MB=" << Q(m.P3Spline_TH_MB[i][j], 255) << "\n";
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
        // Gains stop at 7 whatever the coded count says, which bounds the index into the gain
        // array.
        for (uint32_t k = 0; k < m.color_saturation_num && k < 7; ++k) {
            o << "color_saturation_gain=" << Q(m.color_saturation_gain[k], 128) << "\n";
        }
    }
    o << "[/SIDE_DATA]\n";
    return o.str();
}

namespace {

// The numerator of "num/den" (or a plain integer); ffprobe prints a negative base_param_Delta for
// two of the Delta modes, whose coded value is the magnitude.
long Numerator(const std::string& value, const std::string& key, size_t line) {
    // ParseFraction validates the denominator, which is then dropped: "291/4095" gives 291 and
    // "-64/127" gives -64. Its limit of 2^31 - 1 means the cast fits even where long has 32 bits.
    return static_cast<long>(ParseFraction(ListingEntry{key, value, line}).num);
}

// Builds the elements of one side-data section from its lines in order.
class SectionReader {
  public:
    // Starting from an empty object means that a second CUVA section in the same frame replaces
    // the elements of the first instead of mixing with them.
    explicit SectionReader(ImportedFrame& f) : f_(f) { f_.elements = Json::object(); }

    // Takes one line and stores its numerator under the name the elements form uses. Which set or
    // segment receives it depends on the lines seen before, so calls must follow the listing's
    // order, with finish() after the last one.
    void line(const std::string& key, const std::string& value, size_t lineNo) {
        // These two carry nothing the elements need, and the type is text that the numeric parse
        // below would reject.
        if (key == "side_data_type" || key == "num_windows") {
            return;
        }
        long v = Numerator(value, key, lineNo);
        Json& e = f_.elements;
        auto top = [&](const char* name) { e[name] = v; };
        // Returns the newest parameter set, the one that per-set keys belong to. A per-set key
        // with no set open throws, since there is nothing to attach it to.
        auto set = [&]() -> Json& {
            if (!e.contains("parameter_sets") || e["parameter_sets"].empty()) {
                throw Error("ffprobe output line " + std::to_string(lineNo) + ": " + key +
                            " before targeted_system_display_maximum_luminance");
            }
            return e["parameter_sets"].back();
        };
        // Returns the newest segment of the newest set, with the same kind of check, so a
        // threshold or strength line before its 3Spline_TH_enable_MB line is an error.
        auto seg = [&]() -> Json& {
            Json& s = set();
            if (!s.contains("segments") || s["segments"].empty()) {
                throw Error("ffprobe output line " + std::to_string(lineNo) + ": " + key +
                            " before 3Spline_TH_enable_MB");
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
            top("tone_mapping_param_num");
            // Starts the list afresh. With a count of 0 it stays an empty array, which finish()
            // accepts.
            e["parameter_sets"] = Json::array();
        } else if (key == "targeted_system_display_maximum_luminance") {
            // Covers a section that has no tone_mapping_param_num line before its first set.
            if (!e.contains("parameter_sets")) {
                e["parameter_sets"] = Json::array();
            }
            Json s = Json::object();
            s["targeted_system_display_maximum_luminance"] = v;
            e["parameter_sets"].push_back(s);
            // The mode belongs to one set; without this reset, a set lacking a mode line would
            // take over the mode of the set before it.
            mode_ = 0;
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
        } else if (key == "3Spline_TH_mode") {
            // The mode line comes before the segments it describes, so it is held here and copied
            // into each segment as that is opened.
            mode_ = v;
        } else if (key == "3Spline_TH_enable_MB") {
            // This key opens a new segment even when its own value is not kept. The lines up to
            // the next such key then fill that segment.
            Json s = Json::object();
            s["P3Spline_TH_mode"] = mode_;
            // The value is stored for modes 0 and 2 only; in other modes the segment has no
            // P3Spline_TH_MB member.
            if (mode_ == 0 || mode_ == 2) {
                s["P3Spline_TH_MB"] = v;
            }
            Json& st = set();
            if (!st.contains("segments")) {
                st["segments"] = Json::array();
            }
            st["segments"].push_back(s);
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
            // An unexpected key stops the import rather than losing data silently. Its value was
            // already parsed above, so a non-numeric one is reported as a bad number first.
            throw Error("ffprobe output line " + std::to_string(lineNo) + ": unknown key " + key);
        }
    }

    // Fills in what ffprobe leaves out and notes what it cannot show.
    void finish() {
        Json& e = f_.elements;
        if (!e.contains("parameter_sets")) {
            return;
        }
        Json& sets = e["parameter_sets"];
        for (size_t i = 0; i < sets.size(); ++i) {
            Json& s = sets[i];
            const std::string set = "parameter set " + std::to_string(i);
            if (!s.contains("P3Spline_flag")) {
                // ffprobe reads the spline flag only after base parameters.
                s["P3Spline_flag"] = 0;
                f_.notes.push_back(set +
                                   " has no base parameters: ffprobe does not read its "
                                   "3Spline_enable_flag, so the bits from there on (this set's "
                                   "splines, later sets and the saturation gains) are misread; "
                                   "decode the payload itself for this frame");
            }
            // One segment is printed faithfully, so the note is needed only from two segments on.
            if (s.contains("segments") && s["segments"].size() > 1) {
                f_.notes.push_back(set +
                                   ": ffprobe keeps only the last spline segment of a parameter "
                                   "set and prints it once per segment, so segment 0 here is a "
                                   "copy of segment 1; the original segment 0 (its values and "
                                   "mode) is lost");
            }
        }
    }

  private:
    // Refers to the caller's frame, which must outlive the reader.
    ImportedFrame& f_;
    // Mode given to the segments opened next in the current parameter set.
    long mode_ = 0;
};

}  // namespace

namespace {

// Mastering display and content light level side data as the frame format's "static" member;
// luminances in nits (the mastering peak is printed as a fraction of nits).
void ReadStaticSideData(const ListingSection& sec, Json& st) {
    // Only the keys tested below are read; other entries, and sections of other types, pass
    // without effect.
    for (const ListingEntry& e : sec.entries) {
        if (sec.type == "Mastering display metadata" && e.key == "max_luminance") {
            const Fraction f = ParseFraction(e);
            if (f.num < 0) {
                throw Error("ffprobe output line " + std::to_string(e.line) + ": " + e.key + "=" +
                            e.value + " is negative");
            }
            st["masteringFlag"] = 1;
            // Rounds to the nearest whole nit by adding half the denominator before dividing:
            // 10000000/10000 gives 1000, and 10005000/10000 gives 1001.
            st["maxMasteringLum"] = (f.num + f.den / 2) / f.den;
        } else if (sec.type == "Content light level metadata" &&
                   (e.key == "max_content" || e.key == "max_average")) {
            const Fraction f = ParseFraction(e);
            // Light levels must be whole numbers that fit 16 bits, the same limit ParseStatic
            // applies when the frame document is read.
            if (f.den != 1 || f.num < 0 || f.num > 0xffff) {
                throw Error("ffprobe output line " + std::to_string(e.line) + ": " + e.key + "=" +
                            e.value + " is out of range (0..65535 nits)");
            }
            st["contentLightFlag"] = 1;
            st[e.key == "max_content" ? "maxCll" : "maxFall"] = f.num;
        }
    }
}

}  // namespace

std::vector<ImportedFrame> ParseFfprobeFrames(const std::string& text) {
    std::vector<ImportedFrame> out;
    // Static metadata stays in force until a frame carries new values, as it does for a decoder.
    Json st = Json::object();
    for (const ListingFrame& lf : ReadFfprobeListing(text)) {
        // A frame that names no media type is kept. Skipped frames still count in the listing's
        // index, so the imported frameIndex values can have gaps, and their side data does not
        // reach the static values.
        if (!lf.mediaType.empty() && lf.mediaType != "video") {
            continue;
        }
        ImportedFrame f;
        f.frameIndex = lf.index;
        f.colorTransfer = lf.colorTransfer;
        for (const ListingSection& sec : lf.sideData) {
            // Sections are recognised by a part of their type text; all the others go to the
            // static reader, which ignores types it does not know.
            if (sec.type.find("CUVA") != std::string::npos) {
                f.cuva = true;
                SectionReader r(f);
                for (const ListingEntry& e : sec.entries) {
                    r.line(e.key, e.value, e.line);
                }
                r.finish();
            } else {
                ReadStaticSideData(sec, st);
            }
        }
        if (!st.empty()) {
            // Copies the values in force, so later changes to st leave this frame as it is.
            f.staticMetadata = st;
            f.staticMetadata["metadataFlag"] = 1;
            // emplace adds the flag only when it is missing, so a 1 set earlier survives. Writing
            // the 0 matters because ParseStatic takes an unnamed flag as 1.
            f.staticMetadata.emplace("masteringFlag", 0);
            f.staticMetadata.emplace("contentLightFlag", 0);
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace tool
