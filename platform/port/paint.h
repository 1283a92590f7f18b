// Pictures the platform draws by itself (message boxes, dialogs, the
// pictures a program hands in as bitmap resources): filled and outlined
// rectangles, lines and text in the platform's one bitmap font, on pixels in
// memory.  Every drawing call keeps to the canvas's clip rectangle.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

// The font: printable ASCII in a 5 x 9 pixel cell; capitals and digits take
// the top seven rows (the cap height), descenders the last two.  Other
// characters show as '?'.
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 9;
inline constexpr int kCapHeight = 7;
inline constexpr int kFixedAdvance = 6; // cell width of fixed-pitch text

// Fixed pitch puts every character kFixedAdvance apart (message boxes lay
// out by character counts); proportional pitch gives each character its
// inked width and one pixel, a space three (dialogs, whose controls are
// laid out for a proportional font).
enum class Pitch { kFixed, kProportional };

// width x height pixels 0xAARRGGBB, pixel (x, y) at pixels[y * pitch + x]
// (pitch in pixels); drawing stays inside [clipX0, clipX1) x [clipY0, clipY1),
// which starts as the whole canvas.
struct Canvas {
    std::uint32_t* pixels = nullptr;
    int width = 0, height = 0, pitch = 0;
    int clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;

    Canvas() = default;
    Canvas(std::uint32_t* p, int w, int h, int rowPitch)
        : pixels(p), width(w), height(h), pitch(rowPitch), clipX1(w), clipY1(h)
    {
    }
    // Narrows the clip to the rectangle (never beyond the canvas).
    void Clip(int x, int y, int w, int h);
    void Unclip() { clipX0 = 0, clipY0 = 0, clipX1 = width, clipY1 = height; }
};

// Colours are 0xRRGGBB; the pixels written are opaque.
void PaintFill(Canvas& c, int x, int y, int w, int h, std::uint32_t rgb);
void PaintOutline(Canvas& c, int x, int y, int w, int h, int thickness, std::uint32_t rgb);
// Every other pixel of the rectangle's edge (a focus mark).
void PaintDottedOutline(Canvas& c, int x, int y, int w, int h, std::uint32_t rgb);
void PaintPixel(Canvas& c, int x, int y, std::uint32_t rgb);

// Text with its top left at (x, y), each font pixel a scale x scale square;
// the width it took is returned (TextWidth).
int PaintText(Canvas& c, int x, int y, int scale, std::string_view text, std::uint32_t rgb, Pitch pitch);
// From the left of the first character's cell to the right of the last's
// ink: n fixed-pitch characters take 6n - 1 font pixels.
int TextWidth(std::string_view text, int scale, Pitch pitch);
// Left edge, from the start of the text, of character `index` (index ==
// size: the end) and its advance.
int TextOffset(std::string_view text, std::size_t index, int scale, Pitch pitch);
int CharAdvance(char ch, int scale, Pitch pitch);

} // namespace plat
