// Writing and reading the CUVA side-data section of ffprobe -show_frames output.
#include "frames/ffprobe.h"

#include <cstdlib>
#include <sstream>

namespace tool {
namespace {

std::string Q(uint32_t num, int den) {
    return std::to_string(num) + "/" + std::to_string(den);
}

}  // namespace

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
                const bool negative =
                    (m.Deltamode[i] == 2 || m.Deltamode[i] == 6) && m.Delta[i] != 0;
                o << "base_param_Delta=" << (negative ? "-" : "") << Q(m.Delta[i], 127) << "\n";
            }
            o << "3Spline_enable_flag=" << m.P3Spline_flag[i] << "\n";
            if (m.P3Spline_flag[i] == 1) {
                const uint32_t n = m.P3Spline_num[i] < 2 ? m.P3Spline_num[i] : 2;
                o << "3Spline_num=" << m.P3Spline_num[i] << "\n";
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
    char* end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || (*end != '\0' && *end != '/')) {
        throw Error("ffprobe output line " + std::to_string(line) + ": " + key + "=" + value +
                    " is not a number");
    }
    return v;
}

// Builds the elements of one side-data section from its lines in order.
class SectionReader {
  public:
    explicit SectionReader(ImportedFrame& f) : f_(f) { f_.elements = Json::object(); }

    void line(const std::string& key, const std::string& value, size_t lineNo) {
        if (key == "side_data_type" || key == "num_windows") {
            return;
        }
        long v = Numerator(value, key, lineNo);
        Json& e = f_.elements;
        auto top = [&](const char* name) { e[name] = v; };
        auto set = [&]() -> Json& {
            if (!e.contains("parameter_sets") || e["parameter_sets"].empty()) {
                throw Error("ffprobe output line " + std::to_string(lineNo) + ": " + key +
                            " before targeted_system_display_maximum_luminance");
            }
            return e["parameter_sets"].back();
        };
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
            e["parameter_sets"] = Json::array();
        } else if (key == "targeted_system_display_maximum_luminance") {
            if (!e.contains("parameter_sets")) {
                e["parameter_sets"] = Json::array();
            }
            Json s = Json::object();
            s["targeted_system_display_maximum_luminance"] = v;
            e["parameter_sets"].push_back(s);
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
            mode_ = v;
        } else if (key == "3Spline_TH_enable_MB") {
            Json s = Json::object();
            s["P3Spline_TH_mode"] = mode_;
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
    ImportedFrame& f_;
    long mode_ = 0;
};

}  // namespace

std::vector<ImportedFrame> ParseFfprobeFrames(const std::string& text) {
    std::vector<ImportedFrame> out;
    std::istringstream in(text);
    std::string line;
    size_t lineNo = 0;
    size_t frameIndex = 0;
    bool inFrame = false;
    std::string transfer;
    std::vector<std::string> section;  // lines of the current side-data section
    std::vector<size_t> sectionLines;
    bool inSide = false;

    auto flush = [&]() {
        bool cuva = false;
        for (const std::string& l : section) {
            if (l.rfind("side_data_type=", 0) == 0 && l.find("CUVA") != std::string::npos) {
                cuva = true;
            }
        }
        if (!cuva) {
            return;
        }
        ImportedFrame f;
        f.frameIndex = frameIndex;
        f.colorTransfer = transfer;
        SectionReader r(f);
        for (size_t i = 0; i < section.size(); ++i) {
            size_t eq = section[i].find('=');
            if (eq == std::string::npos) {
                continue;
            }
            r.line(section[i].substr(0, eq), section[i].substr(eq + 1), sectionLines[i]);
        }
        r.finish();
        out.push_back(std::move(f));
    };

    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == "[FRAME]") {
            inFrame = true;
            transfer.clear();
        } else if (line == "[/FRAME]") {
            inFrame = false;
            ++frameIndex;
        } else if (line == "[SIDE_DATA]") {
            inSide = true;
            section.clear();
            sectionLines.clear();
        } else if (line == "[/SIDE_DATA]") {
            inSide = false;
            flush();
        } else if (inSide) {
            section.push_back(line);
            sectionLines.push_back(lineNo);
        } else if (inFrame && line.rfind("color_transfer=", 0) == 0) {
            transfer = line.substr(15);
        }
    }
    return out;
}

}  // namespace tool
