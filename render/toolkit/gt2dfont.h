#pragma once
// Fonts of the 2D toolkit: read from a ".met" metrics file and its page
// images, measured, laid out in boxes and drawn with a brush through 3D
// immediate mode in the toolkit's current 2D space.
//
// Three kinds of metrics file exist: "METRICS1" (one page with explicit
// glyph rectangles), "METRICS2" (up to four pages whose glyph cells are
// found by scanning marker pixels) and "METRICS3" (outline glyphs made of
// path commands, drawn by stroking them).
//
// A string is read as the caller hands it over: a `const char*` string byte
// by byte (each byte one character, 0 to 255), a `const char16_t*` string
// in 16-bit characters, whatever codes the font holds.  A string ends at
// its first character 0 and nothing past it is read.  A character of 128 or
// more that the font has no glyph for is drawn as the font's fallback
// glyph, its '?', when it has one; other characters without a glyph draw
// nothing and do not move the pen.

#include <cstdint>

#include "render/core/raster.h"
#include "render/core/slist.h"
#include "render/core/texture.h"
#include "render/toolkit/gt2dbrush.h"
#include "render/toolkit/gt2dpath.h"

enum : std::uint32_t {
    gt2dFONTWIDE = 0x2, // the font has glyphs for codes of 128 or more
};

// Longest search path and names the reader handles (terminators excluded).
inline constexpr std::int32_t kGt2dFontPathLength = 127;
inline constexpr std::int32_t kGt2dFontPageNameLength = 123;
inline constexpr std::int32_t kGt2dFontMaskNameLength = 79;
// Longest line of a metrics file, newline included.
inline constexpr std::int32_t kGt2dFontLineLength = 2559;
// Glyph indices are 16-bit: no font holds more glyphs than this.
inline constexpr std::int32_t kGt2dFontMaxGlyphs = 32767;
// Pages of a "METRICS2" font.
inline constexpr std::int32_t kGt2dFontMaxPages = 4;

struct Gt2dGlyph {
    float advance;                      // cell width as a fraction of the font height
    GrRaster* raster;                   // the page of a bitmap glyph; null for an outline glyph
    float uLeft, vTop, uRight, vBottom; // the cell's edges on the page
    Gt2dPath* path;                     // the outline of an outline glyph; null for a bitmap glyph
    std::uint8_t page;                  // 'a' plus the page index
};

struct Gt2dFont;

// A box in 2D units: lower-left corner, width and height.
struct Gt2dBBox {
    float x, y, w, h;
};

// Draws `string` at `anchor` (in the toolkit's current 2D space) with text
// `height` in those units.  Returns the font.
using Gt2dFontRenderFn = Gt2dFont* (*)(Gt2dFont* font, const char* string, float height, GrV2d* anchor,
                                       const Gt2dBrush* brush);
// The same for a string of 16-bit characters.
using Gt2dFontRenderWideFn = Gt2dFont* (*)(Gt2dFont* font, const char16_t* string, float height, GrV2d* anchor,
                                           const Gt2dBrush* brush);

struct Gt2dFont {
    std::uint32_t outline;     // 1 for an outline font (and a new one), 0 for a bitmap font
    float height;              // natural height: page pixels for bitmap fonts, 1 for outline fonts
    float baseline;            // how far the cells move down from the anchor, in heights
    float intergap;            // extra advance after every glyph, in heights
    std::uint32_t flags;       // gt2dFONT*
    GrTexDictionary* textures; // the pages of a bitmap font
    std::int16_t map[128];     // glyph of each code 0..127, -1 none
    std::int32_t wideFirst;    // glyphs of the codes wideFirst .. wideFirst + wideCount - 1
    std::int32_t wideCount;
    std::int16_t* wideMap;
    std::int32_t glyphCount;
    GrSList* glyphs; // Gt2dGlyph entries
    Gt2dFontRenderFn render;
    Gt2dFontRenderWideFn renderWide; // the same kind of drawing as `render`
};

// An empty font (outline 1, height 1, every code without a glyph, drawn
// with Gt2dFontRenderBitmap and Gt2dFontRenderBitmapWide).  Null when out of records or memory, or while
// the toolkit is closed.
Gt2dFont* Gt2dFontCreate();
// Reads "<element><name>.met" from the first element of the search path
// (";"-separated, each element ending in its own separator, an empty one
// meaning the current folder) whose file opens.  Null on failure, with
// nothing left behind.
Gt2dFont* Gt2dFontRead(const char* name);
// The page picture (its name as the metrics file gives it) that made the
// last read of a metrics file fail, or null when none did.
const char* Gt2dFontGetFailedPage();
// Destroys the glyph paths, the glyphs, the wide map and the pages.  1, or
// 0 for a null font.
std::int32_t Gt2dFontDestroy(Gt2dFont* font);
// Sets the search path (at most 127 characters are kept) and returns
// `path`; null is refused (returns null, nothing copied).
const char* Gt2dFontSetPath(const char* path);
const char* Gt2dFontGetPath();
Gt2dFont* Gt2dFontSetIntergapSpacing(Gt2dFont* font, float gap);
// The text height in current 2D units at which one page pixel covers one
// device pixel: the font height times the 2D length of one pixel up.
float Gt2dFontGetHeight(const Gt2dFont* font);
// The width of `string` drawn at `height`: the sum of advance plus intergap
// over its characters that have a glyph (the fallback glyph standing in as
// when drawn), times height.
float Gt2dFontGetStringWidth(const Gt2dFont* font, const char* string, float height);
float Gt2dFontGetStringWidth(const Gt2dFont* font, const char16_t* string, float height);
// Draws through the font's render callback.  Returns the font.
Gt2dFont* Gt2dFontShow(Gt2dFont* font, const char* string, float height, GrV2d* anchor, const Gt2dBrush* brush);
Gt2dFont* Gt2dFontShow(Gt2dFont* font, const char16_t* string, float height, GrV2d* anchor, const Gt2dBrush* brush);
// Lays `string` out in lines inside `box` and shows each one.  `format`: 1
// centred, 2 right-aligned, anything else left-aligned.  Lines break at
// spaces and newlines; a line starts `height` below the previous one.
// Returns the font, or null when the text ran out of the box (the lines so
// far stay drawn).  The string is not changed.
Gt2dFont* Gt2dFontFlow(Gt2dFont* font, const char* string, float height, const Gt2dBBox* box, std::int32_t format,
                       const Gt2dBrush* brush);
Gt2dFont* Gt2dFontFlow(Gt2dFont* font, const char16_t* string, float height, const Gt2dBBox* box,
                       std::int32_t format, const Gt2dBrush* brush);

// The render callbacks.  The bitmap one draws textured quads batched per
// page, at most 64 to a batch, and moves the anchor's x past the string;
// the outline one strokes each glyph's path and leaves the anchor alone.
Gt2dFont* Gt2dFontRenderBitmap(Gt2dFont* font, const char* string, float height, GrV2d* anchor, const Gt2dBrush* brush);
Gt2dFont* Gt2dFontRenderOutline(Gt2dFont* font, const char* string, float height, GrV2d* anchor,
                                const Gt2dBrush* brush);
Gt2dFont* Gt2dFontRenderBitmapWide(Gt2dFont* font, const char16_t* string, float height, GrV2d* anchor,
                                   const Gt2dBrush* brush);
Gt2dFont* Gt2dFontRenderOutlineWide(Gt2dFont* font, const char16_t* string, float height, GrV2d* anchor,
                                    const Gt2dBrush* brush);

// The glyph the font holds for character `code`, or null (no fallback).
const Gt2dGlyph* Gt2dFontGetGlyph(const Gt2dFont* font, std::int32_t code);
