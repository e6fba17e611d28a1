// Panels of the register block's tables, shared by the frame plot and the refresh plot.
#ifndef TAVREL_TOOLS_VIEW_PANELS_H
#define TAVREL_TOOLS_VIEW_PANELS_H

#include <string>

#include "tavrel/hdmd.h"
#include "view/svg.h"

namespace tool {

// What the x axis of a luma gain table shows: the 16-bit codes its entries sample, or (for the
// SDR gain table, whose entries follow the 8-bit input levels) the entry index.
enum class LumaAxis { kCode, kSdrEntry };

// Gains are drawn as entry / gainUnit.
Panel LumaFinePanel(const hdmd::HdrRegister& g, const std::string& title, LumaAxis axis);
Panel LumaCoarsePanel(const hdmd::HdrRegister& g, const std::string& title, LumaAxis axis,
                      int gainUnit);
Panel SaturationPanel(const hdmd::HdrRegister& g, const std::string& title);
// Chroma ratio table 0, 1 or 2.
Panel ChromaRatioPanel(const hdmd::HdrRegister& g, int table);
Panel EotfPanel(const hdmd::HdrRegister& g);
Panel OetfPanel(const hdmd::HdrRegister& g);
Panel DegammaPanel(const hdmd::HdrRegister& g);

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_PANELS_H
