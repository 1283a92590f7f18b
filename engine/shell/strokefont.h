// Built-in stroke font: the text the engine can always print when no font
// file loads. Each glyph is a short list of line segments in a 128 x 128
// cell; a text becomes one list of 2D lines drawn with immediate mode.
//
// Sizes and positions are in the 640 x 480 layout and scaled to the
// application's screen size; y grows downwards on screen while glyph cells
// have y up (0 at the bottom, 128 at the top). A character advances by its
// width, 192 cell units, so glyphs stand 128 / 192 of the size high with a
// third of a width between them.
#pragma once

#include <cstdint>

#include "render/core/immediate.h"
#include "render/core/matrix.h"
#include "render/core/raster.h"

// One stroke, each coordinate 0..128 in the glyph cell. A list of them ends
// at a segment of four zero bytes.
struct StrokeSegment {
    uint8_t x0, y0, x1, y1;
};

inline constexpr int32_t kStrokeGlyphMaxSegments = 16;
inline constexpr int32_t kStrokeFontCapacity = 256; // segments in one drawn text
inline constexpr int32_t kStrokeFontVertices = 2 * kStrokeFontCapacity;

struct StrokeFont {
    float xScale; // character width / 192
    float yScale; // character height / 192
    GrRGBA colour;
    float recipZ;           // 1.0
    GrIm2DVertex* vertices; // kStrokeFontVertices, 16-byte aligned; owned
    int32_t capacity;       // kStrokeFontCapacity
    int32_t written;        // the vertices hold `colour` at depth `writtenZ`
    float writtenZ;
};

// Fills the glyph tables: '!' to '/', the digits, ':' to '@' and the
// letters, the lower-case letters sharing the upper-case glyphs; every other
// code only advances. Returns 1.
int32_t StrokeFont_Init();

// Gives `code` the segments of `list` (kept, not copied; null removes the
// glyph). Counted up to the terminating zero segment and never past
// kStrokeGlyphMaxSegments.
void StrokeFont_SetGlyph(uint8_t code, const StrokeSegment* list);

// The segments of `code` (null when it has none) and their number.
int32_t StrokeFont_GetGlyph(uint8_t code, const StrokeSegment** list);

// New font of `colour` whose characters are size.x wide and size.y high in
// layout units; null when memory runs out.
StrokeFont* StrokeFont_Create(GrRGBA colour, GrV2d size);

// Both scales from a new size; a null font is ignored.
void StrokeFont_SetSize(StrokeFont* font, GrV2d size);

// Stores the colour and rewrites every vertex's depth, reciprocal depth,
// texture coordinates and colour (nothing when they already hold this
// colour at the current near depth); a null font is ignored.
void StrokeFont_SetColour(StrokeFont* font, GrRGBA colour);

// Draws `text` with its first character's cell at `position` (top-left, in
// layout units) as one line list, with no texture. A text of more segments
// than the capacity draws nothing. Needs a camera in its update.
void StrokeFont_Draw(StrokeFont* font, const char* text, GrV2d position);

// Frees the vertices and the record; null is accepted. Returns 1.
int32_t StrokeFont_Destroy(StrokeFont* font);
