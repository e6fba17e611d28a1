// Table panels: each register table against the inputs its entries sample.
#include "view/panels.h"

#include <vector>

#include "frames/register.h"

namespace tool {
namespace {

const char* const kLumaCodeLabel = "input code (16-bit, linear^(1/1.8))";

// `unit` is the entry value that stands for a gain of 1, and is spelled out in the axis label.
std::string GainLabel(int unit) {
    return "gain (entry / " + std::to_string(unit) + ")";
}

}  // namespace

Panel LumaFinePanel(const hdmd::HdrRegister& g, const std::string& title, LumaAxis axis) {
    const bool entry = axis == LumaAxis::kSdrEntry;
    std::vector<double> x, y;
    for (int i = 0; i < hdmd::kLumaFineSize; ++i) {
        // Only the x positions and the label depend on the axis; the gains plotted are the same
        // entries either way.
        x.push_back(entry ? i : LumaFineCode(i));
        y.push_back(g.lumaLutFine[i]);
    }
    return TablePanel("luma-fine", title, entry ? "entry" : kLumaCodeLabel, GainLabel(1024), x, y,
                      1024, 0);
}

// The unit is a parameter because the callers differ: the frame plot passes 1024 and the refresh
// plot 2048, so an entry of 2048 reads as gain 2 in one and gain 1 in the other.
Panel LumaCoarsePanel(const hdmd::HdrRegister& g, const std::string& title, LumaAxis axis,
                      int gainUnit) {
    const bool entry = axis == LumaAxis::kSdrEntry;
    std::vector<double> x, y;
    for (int i = 0; i < hdmd::kLumaCoarseSize; ++i) {
        x.push_back(entry ? i : LumaCoarseCode(i));
        y.push_back(g.lumaLutCoarse[i]);
    }
    return TablePanel("luma-coarse", title, entry ? "input level (8-bit)" : kLumaCodeLabel,
                      GainLabel(gainUnit), x, y, gainUnit, 0);
}

// The x label is a default that the frame plot replaces with its own.
Panel SaturationPanel(const hdmd::HdrRegister& g, const std::string& title) {
    std::vector<double> x, y;
    for (int j = 0; j < hdmd::kSatSize; ++j) {
        x.push_back(SaturationLevel(j));
        y.push_back(g.satLut[j]);
    }
    return TablePanel("saturation", title, "input (PQ)", GainLabel(1024), x, y, 1024, 0);
}

Panel ChromaRatioPanel(const hdmd::HdrRegister& g, int table) {
    // `table` indexes this array unchecked, so it has to be 0, 1 or 2. It also goes into the
    // panel's id and title, which keeps the three panels distinct.
    const uint16_t* const ratio[3] = {g.chromaRatioLut0, g.chromaRatioLut1, g.chromaRatioLut2};
    std::vector<double> x, y;
    for (int i = 0; i < hdmd::kChromaRatioSize; ++i) {
        x.push_back(ChromaRatioLevel(i));
        y.push_back(ratio[table][i]);
    }
    const std::string n = std::to_string(table);
    return TablePanel("chroma-ratio-" + n, "Chroma ratio " + n + " (chromaRatioLut" + n + ")",
                      "input (PQ)", "ratio (entry / 2048)", x, y, 2048, 0);
}

Panel EotfPanel(const hdmd::HdrRegister& g) {
    std::vector<double> x, y;
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        // Where an entry lies on the input axis depends on the segment header, so header and table
        // have to come from the same register block.
        x.push_back(SegmentInput(g.eotfHeader, k, 1023));
        y.push_back(g.eotfLut[k]);
    }
    Panel p = TablePanel("eotf", "EOTF (eotfLut)", "input code (10-bit)",
                         "linear^(1/1.8) code (16-bit)", x, y, 1, 65535);
    // Shows the full 10-bit range, wherever the last entry falls.
    p.xMax = 1023;
    return p;
}

// Mirrors EotfPanel with its own header. The input here is the same 16-bit linear^(1/1.8) code
// that the EOTF panel has as output, so the two can be read one after the other.
Panel OetfPanel(const hdmd::HdrRegister& g) {
    std::vector<double> x, y;
    for (int k = 0; k < hdmd::kTfLutSize; ++k) {
        x.push_back(SegmentInput(g.oetfHeader, k, 65535));
        y.push_back(g.oetfLut[k]);
    }
    Panel p = TablePanel("oetf", "OETF (oetfLut)", "linear^(1/1.8) code (16-bit)",
                         "output code (12-bit)", x, y, 1, 4095);
    p.xMax = 65535;
    return p;
}

Panel DegammaPanel(const hdmd::HdrRegister& g) {
    std::vector<double> x, y;
    for (int i = 0; i < hdmd::kDegammaSize; ++i) {
        // Entries are evenly spaced in PQ, 1/256 apart: entry 128 lies at 0.5.
        x.push_back(i / 256.0);
        y.push_back(g.degammaLut[i]);
    }
    Panel p = TablePanel("degamma", "Degamma (degammaLut)", "input (PQ)", "gamma-2.2 code (12-bit)",
                         x, y, 1, 4095);
    p.xMax = 1;
    return p;
}

}  // namespace tool
