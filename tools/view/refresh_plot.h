// The picture of a global tone-mapping refresh: its curve and the tables it rebuilt.
#ifndef TAVREL_TOOLS_VIEW_REFRESH_PLOT_H
#define TAVREL_TOOLS_VIEW_REFRESH_PLOT_H

#include <string>

#include "tavrel/TavrelAlgo.h"

namespace tool {

std::string RefreshPlotSvg(const tavrel::TavrelAlgo& engine, const std::string& title);

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_REFRESH_PLOT_H
