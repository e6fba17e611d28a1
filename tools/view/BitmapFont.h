// Labels drawn into pictures in a 5x7 pixel font: upper-case letters (lower case is drawn as
// upper case), digits and some punctuation; any other character is a blank.
#ifndef TAVREL_TOOLS_VIEW_BITMAPFONT_H
#define TAVREL_TOOLS_VIEW_BITMAPFONT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tool {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// The seven rows of a character, bit 4 the leftmost pixel.
const uint8_t* Glyph(char c);

// Width and height in pixels of `text` drawn at `scale` (each font pixel a scale x scale square,
// one blank column between characters), without its box.
inline int TextWidth(const std::string& text, int scale) {
    return text.empty() ? 0 : (static_cast<int>(text.size()) * (kGlyphWidth + 1) - 1) * scale;
}
inline int TextHeight(int scale) {
    return kGlyphHeight * scale;
}

// An interleaved RGB picture (three samples per pixel) of which only rows y0..y1-1 are held and
// written: the rows one worker owns.
template <typename T>
struct Canvas {
    T* pixels;      // pixel (x, y) at pixels + (y - y0) * stride + 3 * x
    size_t stride;  // in samples
    int width;
    int height;
    int y0;
    int y1;

    void Fill(int x0, int ya, int x1, int yb, const T colour[3]) const {
        const int top = ya < y0 ? y0 : ya;
        const int bottom = yb > y1 ? y1 : yb;
        const int left = x0 < 0 ? 0 : x0;
        const int right = x1 > width ? width : x1;
        for (int y = top; y < bottom; ++y) {
            T* row = pixels + static_cast<size_t>(y - y0) * stride;
            for (int x = left; x < right; ++x) {
                row[3 * x] = colour[0];
                row[3 * x + 1] = colour[1];
                row[3 * x + 2] = colour[2];
            }
        }
    }
};

// `text` with its top left corner at (x, y), on a box reaching `pad` pixels beyond it when
// `background` is given.
template <typename T>
void DrawText(const Canvas<T>& canvas, int x, int y, const std::string& text, int scale,
              const T foreground[3], const T* background, int pad) {
    if (background != nullptr) {
        canvas.Fill(x - pad, y - pad, x + TextWidth(text, scale) + pad, y + TextHeight(scale) + pad,
                    background);
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t* g = Glyph(text[i]);
        const int gx = x + static_cast<int>(i) * (kGlyphWidth + 1) * scale;
        for (int r = 0; r < kGlyphHeight; ++r) {
            for (int c = 0; c < kGlyphWidth; ++c) {
                if ((g[r] >> (kGlyphWidth - 1 - c) & 1) != 0) {
                    canvas.Fill(gx + c * scale, y + r * scale, gx + (c + 1) * scale,
                                y + (r + 1) * scale, foreground);
                }
            }
        }
    }
}

}  // namespace tool

#endif  // TAVREL_TOOLS_VIEW_BITMAPFONT_H
