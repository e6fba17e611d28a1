// Writing a drawing: SVG as it is, or PNG through rsvg-convert when the format or the output's
// name asks for it.
#ifndef TAVREL_TOOLS_VIEW_DRAWING_H
#define TAVREL_TOOLS_VIEW_DRAWING_H

#include <string>

namespace tool {

// True when `format` is "png", or when no format was chosen (empty) and `output` ends in ".png".
bool WantsPng(const std::string& format, const std::string& output);

// The PNG image of `svg` (rsvg-convert); throws Error when the program is missing or fails.
std::string SvgToPng(const std::string& svg);

// Writes `svg` to `output` (standard output for "" and "-") as SVG, or as PNG when WantsPng.
void WriteDrawing(const std::string& output, const std::string& format, const std::string& svg);

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_DRAWING_H
