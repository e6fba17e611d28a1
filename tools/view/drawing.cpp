/*
 * Writes an SVG drawing as given or as a PNG, choosing by the requested format first and the
 * output's extension second, and throws when the conversion fails.
 */
#include "view/drawing.h"

#include <cstdio>
#include <cstdlib>

#include "base/common.h"
#include "base/output.h"

namespace tool {

bool WantsPng(const std::string& format, const std::string& output) {
    if (!format.empty()) {
        return format == "png";
    }
    const std::string ext = ".png";
    if (output.size() < ext.size()) {
        return false;
    }
    std::string tail = output.substr(output.size() - ext.size());
    for (char& c : tail) {
        // Only ASCII capitals are folded, whatever the locale, so "plot.PNG" matches too.
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return tail == ext;
}

std::string SvgToPng(const std::string& svg) {
    // popen starts a shell and can succeed even when the program is missing, so this is checked
    // first to give a clear message.
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) {
        throw Error(
            "PNG output needs rsvg-convert (Debian package librsvg2-bin); write the SVG "
            "instead");
    }
    TemporaryFile file;
    file.Write(svg);
    std::string q = "'";
    for (char c : file.path()) {
        // A quote inside single quotes has to close, escape and reopen them: a'b becomes 'a'\''b'.
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    q += "'";
    const std::string cmd = "rsvg-convert -f png " + q + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        throw Error("could not run rsvg-convert");
    }
    std::string png;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
        png.append(buf, n);
    }
    // A failure after partial output shows only in the exit status; 8 bytes is the length of the
    // PNG signature.
    const int rc = pclose(p);
    if (rc != 0 || png.size() < 8) {
        throw Error("rsvg-convert could not draw the PNG");
    }
    return png;
}

void WriteDrawing(const std::string& output, const std::string& format, const std::string& svg) {
    WriteOutput(output, WantsPng(format, output) ? SvgToPng(svg) : svg);
}

}  // namespace tool
