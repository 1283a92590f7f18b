// Fonts and text printing: every piece of screen text goes through a Font,
// either a ".met" font of the 2D toolkit or, when no font is named or its
// file cannot be read, the built-in stroke font (10 x 10 layout units a
// character).  Fonts are shared by name and reference counted.
//
// Positions are in the 640 x 480 layout with y growing downwards, scaled to
// the screen (App_GetScreenWidth x App_GetScreenHeight) while the
// scale-to-screen flag is set; the toolkit's y grows upwards, so y is
// flipped for it.  A toolkit font's text stands on its baseline at the
// given point; the built-in font's first cell has its top-left corner
// there.  Printing must happen inside a camera update.
#pragma once

#include <cstdint>

#include "engine/core/list.h"

struct Gt2dFont;
struct StrokeFont;

enum : uint8_t {
    kFontToolkit = 1, // a ".met" font
    kFontBuiltin = 2, // the built-in stroke font
};

inline constexpr int32_t kFontNameLength = 263;
// Formatted text is cut to this many characters.
inline constexpr int32_t kFontTextLength = 2047;

// Pooled record.
struct Font {
    uint8_t flags;                  // kFont*
    char name[kFontNameLength + 1]; // the path it was loaded from
    Gt2dFont* toolkitFont;          // kFontToolkit
    StrokeFont* builtinFont;        // kFontBuiltin
    float scale;                    // 1 at load
    uint8_t colour[4];              // r, g, b, a; 255 each at load
    float lineSpacing;              // multiplies the line height of wrapped text; 1 at load
};

// Opens the module for a reference (work) screen of refWidth x refHeight:
// the brush, the name list, an empty toolkit font path, the pool, the
// scale-to-screen flag set, and the built-in font's glyphs.  Needs the 2D
// toolkit open.  An open module is closed first.
void Font_Open(float refWidth, float refHeight);
// The reference screen text is scaled to from now on (a window the player
// resized); nothing happens while the module is closed.
void Font_SetReferenceSize(float refWidth, float refHeight);
// Destroys every font still loaded, the brush, the name list and the pool.
void Font_Close();
void Font_SetScaleToScreen(int32_t flag);
ObjectList* Font_GetPool();

// The font of `path` (a data name such as "Fonts\Big.met", read through
// the toolkit from the folder before its last backslash): the one already
// loaded under that name with one more reference, else a new one.  A null
// or empty path, or one that does not read, gives a new built-in font.
// Null only when no record can be had.
Font* Font_Load(const char* path);
// Drops a reference; the last destroys the font.  Clears *font.
void Font_Release(Font** font);

// Text height in layout units: 10 x scale for the built-in font, the
// toolkit font's height x scale (a bitmap font's height is its cells'
// height in page pixels, which a 640 x 480 screen shows one to a pixel).
float Font_GetHeight(const Font* font);
// scale = s, in layout units like everything else the module takes: text
// is stretched to the screen as the layout is, x W / 640 across and
// x H / 480 up, so that it keeps to its place on a screen of any shape.
void Font_SetScale(Font* font, float s);
void Font_SetLineSpacing(Font* font, float spacing);
void Font_SetColour(Font* font, const uint8_t rgba[4]);
// alpha = a x 255 (a from 0 to 1, kept to that range), truncated.
void Font_SetAlpha(Font* font, float a);
// The toolkit's extra advance after every character (in heights); nothing
// for the built-in font.
void Font_SetCharacterGap(Font* font, float gap);

// Width in layout units of the formatted text / of `text`.
float Font_GetTextWidth(const Font* font, const char* format, ...) __attribute__((format(printf, 2, 3)));
float Font_MeasureText(const Font* font, const char* text);

// Draws `text` at layout (x, y); with wrapNegative, a negative x counts
// from the right edge (x + 640) and a negative y from the bottom (y + 480).
void Font_DrawText(const Font* font, float x, float y, const char* text, int32_t wrapNegative);
// printf-style printing.
void Font_Print(const Font* font, float x, float y, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Centred on the layout's width: x = 320 - width / 2.
void Font_PrintCentred(const Font* font, float y, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Ending at x.
void Font_PrintRightAligned(const Font* font, float x, float y, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Word-wrapped into the box of width w from (x, y) down, lines
// lineSpacing x height apart.  Lines break at the last space (dropped) or
// hyphen (kept) that lets them fit, and at every "\n" written as the two
// characters backslash and n, which leaves an extra half line.  Each line
// holds at least one character.  Stops at the line whose top would pass
// y + h (h 0: no limit).
void Font_PrintWrapped(const Font* font, float x, float y, float w, float h, int32_t centred, const char* format, ...)
    __attribute__((format(printf, 7, 8)));
// Toolkit fonts only: the toolkit's flow into the box whose corner is the
// layout point (x, y) and whose size is w x h, in layout units (scaled to
// the screen and flipped), at the font's height; justification 1 centred, 2 right,
// anything else left.  PrintBoxed right-aligns; its `unused` is not read.
void Font_PrintInBox(const Font* font, float x, float y, float w, float h, int32_t justification, const char* format,
                     ...) __attribute__((format(printf, 7, 8)));
void Font_PrintBoxed(const Font* font, float x, float y, float w, float h, int32_t unused, const char* format, ...)
    __attribute__((format(printf, 7, 8)));
